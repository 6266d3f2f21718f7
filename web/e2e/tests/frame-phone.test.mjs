// The phone layout: no side navigation, a bottom bar of four tabs and "More", whose sheet
// holds every other section; the top bar keeps search, the actions, the bell and the account.
import { assert, assertEqual, signInSample, test, waitForPath } from '../harness.mjs'

test('a phone gets the bottom bar, and "More" opens every other section', async ({ page, app, core }) => {
  await page.setViewportSize({ width: 390, height: 800 })
  await signInSample(page, app, core, 'agent')

  assertEqual(await page.locator('nav.side').count(), 0, 'no side navigation on a phone')
  const bar = page.locator('[data-tab-bar]')
  await bar.waitFor()
  const box = await bar.boundingBox()
  assert(box && Math.round(box.y + box.height) === 800 && box.width === 390, `the bar sits across the bottom: ${JSON.stringify(box)}`)
  assertEqual(
    await bar.locator('[data-tab]').evaluateAll((ts) => ts.map((t) => t.getAttribute('data-tab'))),
    ['home', 'leads', 'pipeline', 'calls'],
    'the tabs',
  )
  assertEqual(await bar.locator('[aria-current="page"]').getAttribute('data-tab'), 'home', 'the start page’s tab is active')

  // the top bar: search and the bell stay, theme and language move into the account menu
  assert(await page.locator('[data-topbar-search]').isVisible(), 'search in the top bar')
  assert(await page.locator('[data-notices-bell]').isVisible(), 'the bell')
  assertEqual(await page.locator('[data-theme-toggle], [data-language-menu]').count(), 0, 'no theme or language buttons')
  await page.locator('[data-account-menu]').click()
  await page.getByRole('menuitem', { name: /^Language/ }).waitFor({ timeout: 5000 })
  await page.keyboard.press('Escape')

  await bar.locator('[data-tab="pipeline"]').click()
  await waitForPath(page, '/pipeline')
  assertEqual(await bar.locator('[aria-current="page"]').getAttribute('data-tab'), 'pipeline', 'the Pipeline tab is active')

  await page.locator('[data-tab-more]').click()
  const sheet = page.locator('[data-more-sheet]')
  await sheet.waitFor()
  const sections = await sheet.locator('[data-more-section]').evaluateAll((ss) =>
    ss.map((s) => [s.getAttribute('data-more-section'), [...s.querySelectorAll('[data-nav]')].map((a) => a.getAttribute('data-nav'))]),
  )
  assertEqual(
    sections,
    [
      ['main', ['inbox', 'tasks']],
      ['reach', ['campaigns', 'automations', 'library']],
      ['insight', ['mentra', 'team', 'reports']],
      ['mine', ['settings']],
    ],
    'the sheet’s sections',
  )
  await sheet.locator('[data-nav="library"]').click()
  await waitForPath(page, '/library')
  await sheet.waitFor({ state: 'detached' })
  assertEqual(await page.locator('[data-tab-more]').getAttribute('data-active'), 'true', 'More is active for a section it holds')
  assertEqual(await bar.locator('[aria-current="page"]').count(), 0, 'no tab is active')
})
