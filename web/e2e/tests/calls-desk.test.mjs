// The call desk on the sample: a manager's Today with the queue and follow-ups, a call
// from the queue through two steps and an objection to a call-back, a live call left
// and discarded, the history with its review drawer and CSV, and the screens in Uzbek
// and Russian.
import { assert, assertEqual, signInSample, test, untranslatedTexts, waitForPath } from '../harness.mjs'

const tokenOf = (page) => page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))

/** Clicks and waits for the browser's download; answers its file name and text. */
async function downloadOf(page, click) {
  const [download] = await Promise.all([page.waitForEvent('download'), click()])
  const stream = await download.createReadStream()
  const chunks = []
  for await (const c of stream) chunks.push(c)
  return { name: download.suggestedFilename(), text: Buffer.concat(chunks).toString('utf8') }
}

async function waitFor(what, fn, timeout = 10_000) {
  const deadline = Date.now() + timeout
  for (;;) {
    const v = await fn()
    if (v) return v
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, 100))
  }
}

test("a manager's Today shows the queue and the follow-ups, in each language", async ({ page, app, core, consoleErrors }) => {
  await signInSample(page, app, core, 'agent')
  const token = await tokenOf(page)
  await page.waitForSelector('[data-agent-today] [data-next-lead]')
  const today = await core.call('reports.today', {}, token)
  assert(today.queue.length > 0, 'the sample gives the manager a queue')
  // A sample built from 23:40 at UTC+5 has today's follow-ups fall due 15 to 20 minutes on,
  // past midnight, and this manager has none overdue; the list is then empty, and compared so.
  const localMinute = Math.floor((Date.now() / 60_000 + 5 * 60) % (24 * 60))
  if (localMinute < 23 * 60 + 40) assert(today.tasks.length > 0, 'and follow-ups')

  const rows = await page.locator('[data-call-next] [data-next-lead]').evaluateAll((els) => els.map((e) => Number(e.getAttribute('data-next-lead'))))
  assertEqual(rows, today.queue.slice(0, 6).map((e) => e.lead.id), 'Call next lists the first six in the queue’s order')
  assertEqual((await page.locator('[data-call-next] [data-card-count]').textContent()).trim(), String(today.queue.length), 'and counts them all')
  const tasks = await page.locator('[data-today-tasks] [data-today-task]').evaluateAll((els) => els.map((e) => Number(e.getAttribute('data-today-task'))))
  assertEqual(tasks, today.tasks.map((x) => x.id), 'Follow-ups today lists the day’s follow-ups')
  assert(/^Good (morning|afternoon|evening), Shahlo$|^Working late, Shahlo$/.test((await page.locator('h1').first().textContent()).trim()), 'greets by first name')
  assertEqual(await untranslatedTexts(page), [], 'English has every text')

  for (const [lang, hello] of [['uz', /^(Xayrli|Kech ishlayapsiz)/], ['ru', /^(Доброе|Добрый|Работаете)/]]) {
    await page.goto(`${app.url}/?lang=${lang}`)
    await page.waitForSelector('[data-agent-today] [data-next-lead]')
    assert(hello.test((await page.locator('h1').first().textContent()).trim()), `the greeting in ${lang}`)
    assertEqual(await untranslatedTexts(page), [], `Today in ${lang}`)
    await page.goto(`${app.url}/calls?lang=${lang}`)
    await page.waitForSelector('[data-queue] [data-queue-lead]')
    assertEqual(await untranslatedTexts(page), [], `the queue in ${lang}`)
  }
  assertEqual(consoleErrors, [], 'no page errors')
})

test('a call from the queue: two steps, an objection, a call-back, and the lead shows it', async ({ page, app, core, consoleErrors }) => {
  await signInSample(page, app, core, 'agent')
  const token = await tokenOf(page)
  await page.waitForSelector('[data-call-next] [data-next-call]')
  const first = (await core.call('reports.today', {}, token)).queue[0]
  await page.locator('[data-call-next] [data-next-call]').first().click()
  await waitForPath(page, `/calls/live/${first.lead.id}${first.script_id ? `?script=${first.script_id}` : ''}`)
  const live = page.locator('[data-call-live][data-state="live"]')
  await live.waitFor()
  await page.locator('[data-step-card]').waitFor()
  const callId = Number(await live.getAttribute('data-call-id'))
  const total = (await page.locator('[data-rail-step]').count())
  assert(total >= 2, 'the script has steps')

  // the first step by the Space key, the second by the button
  await page.locator('[data-covered-count]').click()
  await page.keyboard.press('Space')
  await page.locator('[data-covered-count]', { hasText: `1 of ${total} covered` }).waitFor()
  await page.locator('[data-say-it]').click()
  await page.locator('[data-covered-count]', { hasText: `2 of ${total} covered` }).waitFor()
  await page.locator('[data-conversation] [data-line="agent"]').nth(1).waitFor()

  // an objection answered
  const objection = page.locator('[data-objection]').first()
  const trigger = (await objection.textContent()).trim()
  await objection.click()
  await page.locator('[data-objection-used]').click()
  await page.locator('[data-objection].is-used').first().waitFor()
  await page.locator('[data-conversation] [data-line="family"]', { hasText: trigger }).first().waitFor()

  // Space on the outcome group chooses, it does not say a step
  const callback = page.getByRole('radio', { name: 'Call back later' })
  await callback.click()
  await page.keyboard.press('Space')
  await page.locator('[data-callback]').waitFor()
  assert((await page.locator('[data-covered-count]').textContent()).includes(`2 of ${total}`), 'Space on the radio group said nothing')
  assertEqual(await untranslatedTexts(page), [], 'the live call is translated')

  const before = Date.now()
  await page.locator('[data-end-call]').click()
  await page.locator('[data-after-call]').waitFor()
  await page.locator('[data-live-ended]').waitFor()

  const card = await core.call('leads.get', { id: first.lead.id }, token)
  const done = card.calls.find((c) => c.id === callId)
  assert(done, 'the call is on the lead')
  assertEqual([done.outcome, done.steps_done.length], ['callback', 2], 'ended as a call-back with two steps said')
  const followUp = card.tasks.find((x) => !x.done_at && Math.abs(Date.parse(x.due_at) - (before + 2 * 3600_000)) < 5 * 60_000)
  assert(followUp, `a follow-up in two hours, got ${JSON.stringify(card.tasks.map((x) => x.due_at))}`)

  // the lead's drawer shows the new follow-up and the call
  await page.keyboard.press('Escape')
  await page.locator('[data-after-call]').waitFor({ state: 'detached' })
  await page.locator('[data-open-profile]').click()
  const drawer = page.locator('[data-lead-drawer]')
  await drawer.locator(`[data-task="${followUp.id}"]`).waitFor()
  await drawer.locator('[data-history-tabs]').getByText('Calls').click()
  await drawer.locator(`[data-call="${callId}"]`).waitFor()
  assertEqual(consoleErrors, [], 'no page errors')
}, { timeout: 90_000 })

test('leaving a live call asks first, and discarding leaves no call behind', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'agent')
  const token = await tokenOf(page)
  const entry = (await core.call('calls.queue', { user_id: null }, token))[0]
  const timeline = (await core.call('leads.get', { id: entry.lead.id }, token)).activities.length
  await page.goto(`${app.url}/calls/live/${entry.lead.id}`)
  const live = page.locator('[data-call-live][data-state="live"]')
  await live.waitFor()
  const callId = Number(await live.getAttribute('data-call-id'))
  assert(callId > 0, 'a call was started')

  await page.locator('[data-live-back]').click()
  await page.locator('[data-confirm]', { hasText: 'Leave this call?' }).waitFor()
  await page.locator('[data-confirm-cancel]').click()
  await page.locator('[data-confirm]').waitFor({ state: 'detached' })
  assert(new URL(page.url()).pathname === `/calls/live/${entry.lead.id}`, 'staying keeps the call on screen')
  assertEqual(Number(await live.getAttribute('data-call-id')), callId, 'the same call')

  await page.locator('[data-live-back]').click()
  await page.locator('[data-confirm-ok]').click()
  await waitForPath(page, '/calls')
  const gone = await waitFor('the call to be removed', () => core.call('calls.get', { id: callId }, token).then(() => false, (e) => String(e).includes('not_found')))
  assert(gone, 'the live call is gone')
  assertEqual((await core.call('leads.get', { id: entry.lead.id }, token)).activities.length, timeline, 'the lead’s timeline got nothing')

  // a script id that is not a number counts as none
  await page.goto(`${app.url}/calls/live/${entry.lead.id}?script=abc`)
  await live.waitFor()
  await page.locator('[data-step-card], [data-no-script]').first().waitFor()

  // the live call and the dialog after it, in Uzbek and Russian
  for (const lang of ['uz', 'ru']) {
    await page.goto(`${app.url}/calls/live/${entry.lead.id}?lang=${lang}`)
    await live.waitFor()
    await page.locator('[data-step-card]').waitFor()
    assertEqual(await untranslatedTexts(page), [], `the live call in ${lang}`)
    await page.locator('[data-outcomes]').getByRole('radio').nth(4).click() // no answer
    await page.locator('[data-end-call]').click()
    await page.locator('[data-after-call] [data-after-logged]').waitFor()
    assertEqual(await untranslatedTexts(page), [], `the dialog after the call in ${lang}`)
  }
}, { timeout: 90_000 })

test('the history lists finished calls, opens a review and downloads "calls.csv"', async ({ page, app, core, consoleErrors }) => {
  await signInSample(page, app, core, 'admin')
  const token = await tokenOf(page)
  await page.goto(`${app.url}/calls/history`)
  const table = page.locator('[data-call-history]')
  await table.locator('tbody tr[data-row-key]').first().waitFor()
  const calls = await core.call('calls.list', { user_id: null, outcome: null, days: 30, limit: 500 }, token)
  const newest = calls[0]

  await table.locator('tbody tr[data-row-key]').first().click()
  const drawer = page.getByRole('dialog')
  await drawer.locator('[data-call-drawer] [data-call-review]').waitFor()
  assert((await drawer.textContent()).includes(newest.lead_name), 'the drawer is the newest call’s')
  if (newest.ai) await drawer.locator('[data-review-summary]').waitFor()
  assertEqual(await untranslatedTexts(page), [], 'history and drawer are translated')
  await page.keyboard.press('Escape')
  await drawer.waitFor({ state: 'detached' })

  const file = await downloadOf(page, () => page.locator('[data-export-calls]').click())
  assertEqual(file.name, 'calls.csv', 'the file name')
  const lines = file.text.replace(/^\ufeff/, '').trim().split(/\r\n/)
  assertEqual(lines[0], 'Lead,Agent,When,Length,Outcome,Script,Mentra grade', 'the columns')
  assertEqual(lines.length - 1, calls.length, 'every call of the period, not only the page on screen')
  if (newest.ai?.grade) assert(lines[1].endsWith(`${newest.ai.grade} ${Math.round(newest.ai.score)}`), 'the grade with its score')

  for (const lang of ['uz', 'ru']) {
    await page.goto(`${app.url}/calls/history?lang=${lang}`)
    await table.locator('tbody tr[data-row-key]').first().waitFor()
    await table.locator('tbody tr[data-row-key]').first().click()
    await drawer.locator('[data-call-drawer] [data-call-review]').waitFor()
    assertEqual(await untranslatedTexts(page), [], `history and drawer in ${lang}`)
    await page.keyboard.press('Escape')
  }
  assertEqual(consoleErrors, [], 'no page errors')
})

test('calls: a call that could not start shows no live header', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'agent')
  await page.goto(`${app.url}/calls/live/999999`)
  await page.locator('[data-live-failed]').waitFor()
  const header = await page.locator('[data-call-live] header').textContent()
  assert(!/calling/i.test(header), `the header still says: ${header}`)
  assertEqual(await page.locator('[data-call-live] [data-clock], [data-call-live] [data-script-choice]').count(), 0, 'no clock and no script choice')
})
