// The message composer from the lead drawer: the SMS counter, channels refused by the
// family's reach, Mentra's drafts, and a refused send shown as a failure with the composer
// kept open.
import { assert, assertEqual, sampleAccount, signInSample, test, untranslatedTexts } from '../harness.mjs'

const tokenOf = (page) => page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))

async function openLead(page, app, core, token, patch) {
  const { items } = await core.call('leads.list', { stage_kind: 'open', limit: 1, sort: 'id' }, token)
  const lead = await core.call('leads.update', { id: items[0].id, patch }, token)
  await page.goto(`${app.url}/?lead=${lead.id}`)
  await page.waitForSelector(`[data-lead-panel="${lead.id}"] [data-lead-name]`)
  return { lead, panel: page.locator(`[data-lead-panel="${lead.id}"]`) }
}

const channels = (page) =>
  page.locator('[data-composer] [data-channels] [role="radio"]').evaluateAll((els) =>
    els.map((el) => ({ text: el.textContent.replace(/\s+/g, ' ').trim(), disabled: el.hasAttribute('data-disabled') || el.disabled })),
  )

test('the SMS counter counts plain and Unicode texts, Mentra drafts the text, and a failed send keeps the composer open', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'agent')
  const token = await tokenOf(page)
  const { panel } = await openLead(page, app, core, token, { do_not_contact: false, consent_sms: true, app_installed: false })

  await panel.locator('[data-write="sms"]').click()
  const composer = page.locator('[data-composer]')
  await composer.waitFor()
  assertEqual(await untranslatedTexts(page), [], 'every text of the composer is translated')
  const sms = (await channels(page))[1]
  assertEqual(sms.disabled, false, 'SMS is reachable')
  assert(sms.text.includes('SMS to +998'), `the SMS choice names the number: ${sms.text}`)
  assert(await composer.locator('[data-channels] [role="radio"][aria-checked="true"]', { hasText: 'SMS to' }).isVisible(), 'the requested channel is chosen')

  const body = composer.locator('[data-body] textarea')
  const counter = composer.locator('[data-sms-count]')
  for (const [text, shown, warning] of [
    ['Salom', '5 of 160 · 1 SMS', false],
    ['{ok}', '6 of 160 · 1 SMS', false],
    ['a'.repeat(100) + 'я', '101 of 134 · 2 SMS', true],
  ]) {
    await body.fill(text)
    await page.waitForFunction(([want]) => document.querySelector('[data-sms-count]')?.textContent?.includes(want), [shown])
    assertEqual(await counter.evaluate((el) => el.classList.contains('ui-tone-warning')), warning, `${shown}: warning tone ${warning}`)
  }
  assert(await counter.evaluate((el) => el.hasAttribute('data-unicode')), 'a Unicode text is marked for its tooltip')

  // Mentra's draft replaces the text; asking again gives another wording.
  const draftButton = composer.locator('[data-draft]')
  assertEqual((await draftButton.textContent()).trim(), 'Mentra draft', 'the button before a draft')
  await draftButton.click()
  await page.waitForFunction(() => document.querySelector('[data-composer] [data-draft]')?.textContent?.includes('Another wording'))
  const first = await body.inputValue()
  assert(first.startsWith('Hello, ') && [...first].length <= 300, `an SMS draft fills the text: ${first}`)
  await draftButton.click()
  await page.waitForFunction((was) => {
    const text = document.querySelector('[data-composer] [data-body] textarea')?.value
    return text && text !== was
  }, first)
  await body.fill('a'.repeat(100) + 'я')
  // Leadership switches SMS off while the composer is open: the core refuses the send.
  const admin = await sampleAccount(core, 'admin')
  const { token: adminToken } = await core.call('auth.login', { username: admin.username, password: admin.password })
  const current = (await core.call('settings.get', {}, adminToken)).channels
  await core.call('settings.set', { patch: { channels: { ...current, sms: { ...current.sms, enabled: false } } } }, adminToken)
  await page.locator('[data-send]').click()
  await page.getByText('SMS is switched off in Settings.').first().waitFor()
  assert(await composer.isVisible(), 'the composer stays open after a failed send')
  assertEqual(await body.inputValue(), 'a'.repeat(100) + 'я', 'the text is kept')
})

test('a family that asked not to be contacted cannot be written to or called, and e-mail needs a subject', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'agent')
  const token = await tokenOf(page)
  const { lead, panel } = await openLead(page, app, core, token, { do_not_contact: true, app_installed: true, consent_sms: true })

  for (const c of ['call', 'app', 'sms', 'email']) {
    const button = c === 'call' ? panel.locator('[data-call]') : panel.locator(`[data-write="${c}"]`)
    assert(await button.isDisabled(), `${c} is disabled`)
  }
  assert(await panel.locator('[data-dnc]').isVisible(), 'the do-not-contact pill shows')
  await panel.locator('[data-reach="sms"]').hover()
  await page.getByText('This family asked not to be contacted.').first().waitFor()

  await panel.locator('[data-history-tabs]').getByText('Messages').click()
  await panel.locator('[data-pane="messages"] [data-write]').click()
  await page.locator('[data-composer] [data-blocked]').waitFor()
  const all = await channels(page)
  assertEqual(all.map((c) => c.disabled), [true, true, true], 'every channel is refused')
  assert(all.every((c) => c.text.includes('Asked not to be contacted')), 'each says why')
  assert(await page.locator('[data-composer] [data-body] textarea').isDisabled(), 'the text cannot be written')
  assert(await page.locator('[data-send]').isDisabled(), 'nothing can be sent')
  await page.keyboard.press('Escape')
  await page.locator('[data-composer]').waitFor({ state: 'detached' })

  // no app and no SMS consent, e-mail agreed: the composer takes e-mail
  await core.call('leads.update', { id: lead.id, patch: { do_not_contact: false, app_installed: false, consent_sms: false, email: 'family@example.com', consent_email: true } }, token)
  await page.reload()
  await panel.locator('[data-lead-name]').waitFor()
  assert(await panel.locator('[data-write="sms"]').isDisabled(), 'SMS stays refused without consent')
  assert(!(await panel.locator('[data-call]').isDisabled()), 'calling is allowed with a phone')
  assertEqual(await panel.locator('[data-reach="sms"]').getAttribute('data-reason'), 'noConsentSms', 'SMS says why')
  await panel.locator('[data-write="email"]').click()
  await page.locator('[data-composer]').waitFor()
  const reach = await channels(page)
  assert(reach[0].disabled && reach[0].text.includes('No app installed'), `app refused: ${reach[0].text}`)
  assert(reach[1].disabled && reach[1].text.includes('Has not agreed to SMS'), `SMS refused: ${reach[1].text}`)
  assert(!reach[2].disabled && reach[2].text.includes('E-mail to family@example.com'), `e-mail offered: ${reach[2].text}`)
  await page.locator('[data-composer] [data-body] textarea').fill('Dear family, the group starts on Monday.')
  assert(await page.locator('[data-send]').isDisabled(), 'an e-mail without a subject cannot be sent')
  await page.locator('[data-composer] [data-subject] input, [data-composer] input[data-subject]').first().fill('Group start')
  await page.waitForFunction(() => !document.querySelector('[data-send]')?.disabled)
  assert(!(await page.locator('[data-composer] [data-sms-count]').count()), 'no SMS counter for e-mail')
  assertEqual(await page.locator('[data-composer] [data-preview="email"] [data-preview-title]').textContent(), 'Group start', 'the preview shows the subject')
})
