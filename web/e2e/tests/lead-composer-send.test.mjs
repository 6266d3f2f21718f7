// A message sent from the lead drawer leaves for real: the sample workspace simulates its
// delivery, and the drawer's history follows it through the event poll, without a reload.
import { assert, signInSample, test } from '../harness.mjs'

const tokenOf = (page) => page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))

test('an SMS sent from the lead drawer turns delivered in its history without reloading', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'agent')
  const token = await tokenOf(page)
  const { items } = await core.call('leads.list', { stage_kind: 'open', limit: 1, sort: 'id' }, token)
  const lead = await core.call('leads.update', { id: items[0].id, patch: { do_not_contact: false, consent_sms: true, app_installed: false } }, token)
  await page.goto(`${app.url}/?lead=${lead.id}`)
  const panel = page.locator(`[data-lead-panel="${lead.id}"]`)
  await panel.locator('[data-lead-name]').waitFor()
  await page.evaluate(() => { window.__sameDocument = true })

  await panel.locator('[data-write="sms"]').click()
  const composer = page.locator('[data-composer]')
  await composer.waitFor()
  const text = `Salom! Darslar dushanba kuni boshlanadi ${Date.now()}`
  await composer.locator('[data-body] textarea').fill(text)
  await page.locator('[data-send]').click()
  await composer.waitFor({ state: 'detached' })

  await panel.locator('[data-history-tabs]').getByText('Messages').click()
  const bubble = panel.locator('[data-message]', { hasText: text })
  await bubble.waitFor()
  // Sent at the next engine pass, delivered one or two seconds later; the poll asks every 2 s.
  await page.waitForFunction(
    (want) => [...document.querySelectorAll('[data-message]')].some((el) => el.textContent.includes(want) && el.querySelector('[data-status="delivered"]')?.getAttribute('aria-label') === 'Delivered'),
    text,
    { timeout: 20_000 },
  )
  assert(await page.evaluate(() => window.__sameDocument === true), 'the page was not reloaded')
  const [row] = (await core.call('messages.thread', { lead_id: lead.id }, token)).filter((m) => m.body === text)
  assert(row?.status === 'delivered' && row.sent_at && row.delivered_at, `the core has it delivered: ${JSON.stringify(row)}`)
})
