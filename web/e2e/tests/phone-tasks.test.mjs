// A manager's tasks on a 390 by 844 touch phone, done by taps: what ends a call and what
// answers a family must be on screen above the tab bar, never under it.
import { PHONE, assert, assertEqual, canWriteTo, pressable, signInSample, test } from '../harness.mjs'

const token = (page) => page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))

test('phone: a live call is ended by taps above the tab bar and stored', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'agent')
  const tok = await token(page)
  const lead = (await core.call('leads.list', { limit: 1 }, tok)).items[0]
  await page.goto(`${app.url}/calls/live/${lead.id}`)
  const live = page.locator('[data-call-live][data-state="live"]')
  await live.waitFor()

  // Before any scrolling: the script is on screen and the bar leaves it room.
  const layout = await page.evaluate(() => {
    const bar = document.querySelector('[data-live-bar]').getBoundingClientRect()
    const script = document.querySelector('[data-script-area]').getBoundingClientRect()
    return { bar: bar.height, script: script.top }
  })
  assert(layout.bar <= PHONE.height * 0.3, `the call's bar takes ${layout.bar} px of the ${PHONE.height} px screen`)
  assert(layout.script < PHONE.height / 2, `the script starts ${layout.script} px down`)

  const outcome = page.locator('[data-outcomes] [role="radio"][value="interested"]')
  const move = page.locator('[data-move-to] button, [data-move-to] [role="combobox"]').first()
  const end = page.locator('[data-end-call]')
  for (const [what, el] of [['the outcome', outcome], ['"Move to"', move]]) {
    await el.scrollIntoViewIfNeeded()
    assert(await pressable(el), `${what} is not pressable above the tab bar`)
  }

  await outcome.tap()
  await page.waitForFunction(() => !document.querySelector('[data-end-call]')?.disabled)
  assert(await pressable(end), '"End call" is not pressable above the tab bar')
  await end.tap()
  await page.locator('[data-call-live][data-state="ended"]').waitFor()
  const id = Number(await page.locator('[data-call-live]').getAttribute('data-call-id'))
  const stored = await core.call('calls.get', { id }, tok)
  assertEqual(stored.outcome, 'interested', 'the stored outcome')
  assertEqual(stored.lead_id, lead.id, 'the stored lead')
}, { phone: true })

/** Whether the element lies wholly between the top bar and the tab bar, without scrolling. */
async function inView(locator) {
  return locator.evaluate((el) => {
    const r = el.getBoundingClientRect()
    const bottom = document.querySelector('[data-tab-bar]')?.getBoundingClientRect().top ?? window.innerHeight
    const top = document.querySelector('[data-topbar]')?.getBoundingClientRect().bottom ?? 0
    return r.height > 0 && r.top >= top - 0.5 && r.bottom <= bottom + 0.5
  })
}

test('phone: a thread opens at its newest message with the composer, the name uncovered', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  const tok = await token(page)
  // a conversation long enough that its wall has to scroll
  let lead = null
  let channel = null
  for (const c of await core.call('messages.conversations', {}, tok)) {
    const last = (await core.call('messages.thread', { lead_id: c.lead_id }, tok)).at(-1).channel
    if (await canWriteTo(core, tok, c.lead_id, last)) {
      lead = c.lead_id
      channel = last
      break
    }
  }
  assert(lead !== null, 'a sample family can be written to')
  for (let i = 1; i <= 10; i++) {
    await core.call('messages.send', { lead_id: lead, channel, subject: channel === 'sms' ? null : 'Note', body: `Line ${i} of the week's news for the family.` }, tok)
  }
  const longest = { lead_id: lead }

  await page.goto(`${app.url}/inbox?with=${longest.lead_id}`)
  const wall = page.locator('[data-thread-wall]')
  await wall.locator('[data-message]').last().waitFor()
  await page.waitForFunction(() => {
    const w = document.querySelector('[data-thread-wall]')
    return w && w.scrollHeight - w.scrollTop - w.clientHeight < 96
  }, null, { timeout: 5000 }).catch(() => {})

  assertEqual(await page.evaluate(() => Math.round(window.scrollY)), 0, 'the page scrolled on opening the thread')
  assert(await inView(wall.locator('[data-message]').last()), 'the newest message is not on screen')
  assert(await inView(page.locator('[data-inbox-composer] textarea')), 'the composer is not on screen')
  const overflow = await wall.evaluate((w) => w.scrollHeight > w.clientHeight)
  assert(overflow, 'the thread does not scroll inside its wall')
  for (const [what, sel] of [['the name', '[data-thread-name]'], ['the stage', '[data-thread] .it__name-row > :nth-child(2)']]) {
    const el = page.locator(sel).first()
    assert(await pressable(el), `${what} is covered`)
  }
}, { phone: true })

test('phone: the overview figures show their whole value and comparison in every language', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  const cut = []
  for (const lang of ['uz', 'ru', 'en']) {
    await page.goto(`${app.url}/?lang=${lang}`)
    const tiles = page.locator('[data-overview-kpis] .ui-kpi-value')
    await tiles.first().waitFor()
    const seen = await page.locator('[data-overview-kpis]').evaluate((strip) =>
      [...strip.querySelectorAll('.ui-kpi-value, .ui-delta-suffix')].map((el) => ({ text: el.textContent.trim(), whole: el.scrollWidth <= el.clientWidth + 1 })),
    )
    for (const s of seen) if (!s.whole) cut.push(`${lang}: "${s.text}"`)
  }
  assert(cut.length === 0, `figures cut on the phone: ${cut.join(', ')}`)
}, { phone: true })
