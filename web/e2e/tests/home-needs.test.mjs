// Leadership's home carries Mentra's "What needs you" block: the core's insight cards in
// their order with their actions, and the way to Mentra's page.
import { englishLeftIn } from '../bundleTexts.mjs'
import { assertEqual, holdCalls, signInSample, test, untranslatedTexts, waitForPath } from '../harness.mjs'

test('leadership home shows what needs them, as Mentra ranks it', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  const token = await page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))
  const cards = await core.call('ai.insights', {}, token)
  await page.goto(`${app.url}/`)
  const block = page.locator('[data-what-needs-you]')
  await block.waitFor()
  assertEqual((await block.locator('.ai-panel__title').innerText()).trim(), 'What needs you', 'the block title')
  if (cards.length) {
    await block.locator('[data-insight]').first().waitFor()
    const shown = await block.locator('[data-insight]').evaluateAll((els) => els.map((e) => e.getAttribute('data-insight')))
    assertEqual(shown, cards.map((c) => c.id), 'every card of the core, in its order')
    const withAction = cards.find((c) => c.action)
    if (withAction) {
      const link = block.locator(`[data-insight="${withAction.id}"] a`)
      assertEqual(await link.getAttribute('href'), withAction.action.route, 'the card links to its action')
    }
  } else {
    await block.getByText('Nothing stands out right now.', { exact: false }).waitFor()
  }
  for (const lang of ['uz', 'ru']) {
    await page.goto(`${app.url}/?lang=${lang}`)
    await block.waitFor()
    await page.waitForFunction((l) => document.documentElement.lang === l, lang)
    assertEqual(await untranslatedTexts(page), [], `${lang}: no keys`)
    assertEqual(await englishLeftIn(page, lang, ['home', 'mentra', 'common'], '[data-what-needs-you]'), [], `${lang}: no English texts of the block`)
  }
  await block.locator('[data-ask-mentra]').click()
  await waitForPath(page, '/mentra')
})

test('leadership home: the funnel card stays put while Mentra’s panel comes', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  // Mentra's answer is held, so the panel stays in its loading state until the end
  const release = await holdCalls(page, 'ai.insights')
  const funnelTop = () => page.locator('[data-overview-funnel]').evaluate((el) => el.getBoundingClientRect().top)
  await page.goto(`${app.url}/`)
  await page.locator('[data-overview-funnel]').waitFor()
  const first = await funnelTop()
  await page.locator('[data-what-needs-you]').waitFor()
  assertEqual(await page.locator('[data-what-needs-you-wait]').count(), 0, 'the held place gives way to the panel')
  assertEqual(await funnelTop(), first, 'the funnel card’s top once the panel is drawn')
  release()
})
