// Campaigns on the sample: a campaign for a ready audience shows the preview's counts, is
// sent and its progress reaches "sent", and the delivery log lists its messages; a time in
// the past and an e-mail without a subject are refused in the page.
import { assert, assertEqual, signInSample, test, untranslatedTexts } from '../harness.mjs'

const token = (page) => page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))
const text = async (loc) => (await loc.textContent()).trim()

test('campaigns: a ready audience is previewed, sent, reaches "sent" and fills the delivery log', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  const tok = await token(page)
  const { stages } = await core.call('catalog.get', {}, tok)
  const keys = (kind) => stages.filter((s) => s.kind === kind).map((s) => s.key)
  const candidates = [['won', { stage_keys: keys('won') }], ['hot', { stage_keys: keys('open'), temperatures: ['hot'] }], ['open', { stage_keys: keys('open') }]]
  let chosen = null
  for (const [key, segment] of candidates) {
    const p = await core.call('campaigns.preview', { segment, channel: 'app' }, tok)
    if (p.reachable > 0) {
      chosen = { key, p }
      break
    }
  }
  assert(chosen, 'a ready audience reaches someone in the app')

  await page.goto(`${app.url}/campaigns/new`)
  await page.locator('[data-ready="everyone"][aria-pressed="true"]').waitFor()
  const name = `Open day ${Date.now() % 10000}`
  await page.locator('[data-campaign-name] input, input[data-campaign-name]').first().fill(name)
  await page.locator(`[data-ready="${chosen.key}"]`).click()
  await page.locator(`[data-ready="${chosen.key}"][aria-pressed="true"]`).waitFor()
  await page.waitForFunction(
    ([m, r]) => document.querySelector('[data-matched]')?.textContent.trim() === String(m) && document.querySelector('[data-reachable]')?.textContent.trim() === String(r),
    [chosen.p.matched, chosen.p.reachable],
  )
  assertEqual(await text(page.locator('[data-campaign-reach]')), String(chosen.p.reachable), 'the side panel counts the reachable families')

  const body = page.locator('[data-campaign-body] textarea, textarea[data-campaign-body]').first()
  await body.fill('Hello')
  await body.evaluate((el) => el.setSelectionRange(5, 5))
  await page.locator('[data-insert="name"]').click()
  assertEqual(await body.inputValue(), 'Hello {{name}}', 'the chip goes in at the cursor with a blank')
  const first = chosen.p.sample[0].full_name.split(' ')[0]
  await page.waitForFunction((f) => document.querySelector('[data-preview-body]')?.textContent.trim() === `Hello ${f}`, first)

  const n = chosen.p.reachable
  const main = page.locator('[data-campaign-main]')
  assertEqual(await text(main), `Send to ${n} ${n === 1 ? 'family' : 'families'}`, 'the main button')
  await main.click()
  await page.getByText(`Send to ${n} ${n === 1 ? 'family' : 'families'}?`).first().waitFor()
  await page.locator('[data-confirm-ok]').click()
  await page.waitForFunction(() => /^\/campaigns\/\d+$/.test(location.pathname))
  const id = Number(new URL(page.url()).pathname.split('/').pop())
  await page.locator('[data-campaign-results]').waitFor()
  await page.locator('[data-campaign-results][data-campaign-status="sent"]').waitFor({ timeout: 45_000 })
  // the last batch's messages leave at the engine passes after the campaign turns sent
  await page.waitForFunction((want) => document.querySelector('[data-results-count]')?.textContent.trim() === want, `${n} of ${n}`, { timeout: 20_000 })
  await page.getByText('Every message has left').waitFor()
  const stored = await core.call('campaigns.get', { id }, tok)
  assertEqual([stored.status, stored.stats.recipients], ['sent', n], 'the core agrees')

  await page.goto(`${app.url}/campaigns?tab=log`)
  await page.locator('[data-delivery-log] [data-row-key]').first().waitFor()
  const byCampaign = await page.locator('[data-delivery-log] [data-log-by="campaign"]').evaluateAll((els) => els.map((e) => e.textContent.trim()))
  assert(byCampaign.filter((x) => x === name).length >= Math.min(n, 25), `the log lists the campaign's messages (${byCampaign.length})`)

  await page.goto(`${app.url}/campaigns`)
  const card = page.locator(`[data-campaign="${id}"]`)
  await card.waitFor()
  assertEqual(await card.getAttribute('data-campaign-status'), 'sent', 'the card shows it sent')
  for (const lang of ['uz', 'ru']) {
    await page.goto(`${app.url}/campaigns?lang=${lang}`)
    await page.locator(`[data-campaign="${id}"]`).waitFor()
    await page.locator('[data-channel-card]').first().waitFor()
    assertEqual(await untranslatedTexts(page), [], `the list in ${lang}`)
    await page.goto(`${app.url}/campaigns/${id}?lang=${lang}`)
    await page.locator('[data-campaign-results]').waitFor()
    assertEqual(await untranslatedTexts(page), [], `the results in ${lang}`)
    await page.goto(`${app.url}/campaigns/new?lang=${lang}`)
    await page.locator('[data-audience-counts]').waitFor()
    assertEqual(await untranslatedTexts(page), [], `the editor in ${lang}`)
  }
}, { timeout: 90_000 })

test('campaigns: a time in the past and an e-mail without a subject are refused in the page', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'agent')
  await page.goto(`${app.url}/campaigns/new`)
  await page.locator('[data-audience-counts]').waitFor()
  await page.locator('[data-campaign-name] input, input[data-campaign-name]').first().fill('Spring offer')
  await page.locator('[data-campaign-body] textarea, textarea[data-campaign-body]').first().fill('Ten per cent off in April')
  const problem = page.locator('[data-campaign-problem]')
  const main = page.locator('[data-campaign-main]')

  await page.locator('[data-campaign-channel]').getByText('E-mail', { exact: true }).click()
  await problem.getByText('An e-mail needs a subject.').waitFor()
  assert(await main.isDisabled(), 'no send without a subject')
  assert(await page.locator('[data-campaign-draft]').isEnabled(), 'a draft may still be saved')

  await page.locator('[data-campaign-subject] input, input[data-campaign-subject]').first().fill('Spring')
  await page.locator('[data-campaign-when]').getByText('Later', { exact: true }).click()
  await problem.getByText('Pick when it should go out.').waitFor()
  const today = new Date().toLocaleDateString('en-CA', { timeZone: 'Asia/Tashkent' })
  await page.locator('[data-campaign-at] button').first().click()
  await page.locator(`[data-day="${today}"]`).click()
  const time = page.locator('[data-campaign-at] input.ui-input').last()
  await time.fill('00:00')
  await time.press('Tab')
  await problem.getByText('Pick a moment that is still ahead.').waitFor()
  assert(await main.isDisabled(), 'a moment in the past cannot be scheduled')
  assert((await text(main)).startsWith('Schedule for'), 'the main button schedules')
})
