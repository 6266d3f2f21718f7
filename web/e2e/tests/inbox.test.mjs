// The inbox on the sample: opening a conversation with unread replies clears its row and,
// at the next poll, lowers the navigation badge; a reply sent from the thread shows at
// once and the list moves it to the top as "You:". The screen is checked in Uzbek and Russian.
import { assert, assertEqual, canWriteTo, signInSample, test, untranslatedTexts, waitForPath } from '../harness.mjs'

const token = (page) => page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))

test('inbox: a reply goes from the thread, the row is read and the badge falls', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  const tok = await token(page)
  const unread = await core.call('messages.conversations', { unread_only: true }, tok)
  assert(unread.length > 0, 'the sample has a family waiting for an answer')
  // the reply needs a family that can take a message without a subject
  let target = null
  for (const c of unread) {
    if ((await canWriteTo(core, tok, c.lead_id, 'sms')) || (await canWriteTo(core, tok, c.lead_id, 'app'))) {
      target = c
      break
    }
  }
  assert(target, 'a family waiting for an answer can be written to')
  const before = (await core.call('events.since', { seq: 0 }, tok)).badges.inbox
  assert(before >= target.unread, `the badge counts the unread replies (${before})`)

  await page.goto(`${app.url}/inbox`)
  await page.locator('[data-inbox-idle]').waitFor()
  await page.waitForFunction((n) => {
    const b = document.querySelector('[data-nav="inbox"] [data-nav-badge]')
    return b && Number(b.textContent.trim()) === n
  }, before)
  const row = page.locator(`[data-conversation="${target.lead_id}"]`)
  await row.locator('[data-row-unread]').waitFor()

  await row.click()
  await waitForPath(page, `/inbox?with=${target.lead_id}`)
  await page.locator(`[data-thread="${target.lead_id}"] [data-message]`).first().waitFor()
  // reading the thread marks it seen: the row's count goes, the badge falls at the next poll
  await row.locator('[data-row-unread]').waitFor({ state: 'detached' })
  await page.waitForFunction((n) => {
    const b = document.querySelector('[data-nav="inbox"] [data-nav-badge]')
    return (b ? Number(b.textContent.trim()) : 0) === n
  }, before - target.unread, { timeout: 8000 })

  const text = `Thank you, we will call you today ${Date.now() % 1000}`
  const bubbles = page.locator(`[data-thread="${target.lead_id}"] [data-message]`)
  const count = await bubbles.count()
  await page.locator('[data-inbox-composer] [data-body] textarea, [data-inbox-composer] textarea[data-body]').first().fill(text)
  await page.locator('[data-inbox-composer] [data-send]').click()
  await page.waitForFunction(([id, n]) => document.querySelectorAll(`[data-thread="${id}"] [data-message]`).length === n + 1, [target.lead_id, count])
  assert((await bubbles.last().textContent()).includes(text), 'the new bubble carries the text')
  assertEqual(await bubbles.last().getAttribute('data-direction'), 'out', 'on the centre side')
  assertEqual(await page.locator('[data-inbox-composer] textarea').first().inputValue(), '', 'the composer is cleared')
  const first = page.locator('[data-conversation]').first()
  await page.waitForFunction((id) => document.querySelector('[data-conversation]')?.getAttribute('data-conversation') === String(id), target.lead_id)
  assert((await first.textContent()).includes(`You: ${text}`), 'the list shows the reply as the last message')
  const stored = await core.call('messages.thread', { lead_id: target.lead_id }, tok)
  assert(stored.some((m) => m.body === text && m.direction === 'out'), 'the core has the message')

  // an e-mail without a subject cannot go
  const picker = page.locator('[data-channel-picker]')
  const email = picker.locator('[data-channel="email"]')
  if (await email.isEnabled()) {
    await email.click()
    await page.locator('[data-inbox-composer] textarea').first().fill('Body only')
    assert(await page.locator('[data-inbox-composer] [data-send]').isDisabled(), 'no e-mail without a subject')
  }

  for (const lang of ['uz', 'ru']) {
    await page.goto(`${app.url}/inbox?lang=${lang}&with=${target.lead_id}`)
    await page.locator(`[data-thread="${target.lead_id}"] [data-message]`).first().waitFor()
    await page.locator('[data-conversation]').first().waitFor()
    assertEqual(await untranslatedTexts(page), [], `every ${lang} text is there`)
  }
})

test('inbox: the SMS counter and the filters', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'agent')
  const tok = await token(page)
  const all = await core.call('messages.conversations', { owner_id: null }, tok)
  await page.goto(`${app.url}/inbox`)
  await page.locator('[data-conversation]').first().waitFor()
  const me = (await core.call('auth.me', {}, tok).catch(() => null))?.id
  if (me) {
    const own = (await core.call('messages.conversations', { owner_id: me }, tok)).length
    await page.waitForFunction((n) => document.querySelectorAll('[data-conversation]').length === n, own)
    if (own < all.length) {
      await page.locator('[data-inbox-everyone]').click()
      await page.waitForFunction((n) => document.querySelectorAll('[data-conversation]').length === n, all.length)
    }
  }
  assert(all.length > 0, 'conversations exist')

  // a search for a word in no conversation says "Nothing matches"
  await page.locator('[data-inbox-search] input, input[data-inbox-search]').first().fill('zzqxw')
  await page.locator('[data-inbox-empty]').getByText('Nothing matches').waitFor()
  await page.locator('[data-inbox-search] input, input[data-inbox-search]').first().fill('')
  await page.locator('[data-conversation]').first().waitFor()

  // a lead reachable by SMS: the counter reads the composer's way
  const leads = (await core.call('leads.list', { limit: 200 }, tok)).items
  const sms = leads.find((l) => l.phone && l.consent_sms && !l.do_not_contact)
  assert(sms, 'a lead that takes SMS')
  await page.goto(`${app.url}/inbox?with=${sms.id}`)
  await page.locator(`[data-thread="${sms.id}"] [data-channel-picker]`).waitFor()
  await page.locator('[data-channel-picker] [data-channel="sms"]').click()
  const counter = page.locator('[data-inbox-composer] [data-sms-count]')
  await counter.waitFor()
  assertEqual((await counter.textContent()).trim(), '0 of 160 · 1 SMS', 'an empty body')
  const body = page.locator('[data-inbox-composer] textarea').first()
  await body.fill('a'.repeat(161))
  await page.waitForFunction(() => document.querySelector('[data-inbox-composer] [data-sms-count]')?.textContent.trim() === '161 of 306 · 2 SMS')
  await body.fill('я' + 'a'.repeat(70))
  await page.waitForFunction(() => document.querySelector('[data-inbox-composer] [data-sms-count]')?.textContent.trim() === '71 of 134 · 2 SMS')
})
