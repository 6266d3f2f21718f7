// A page that fails while it is built shows the crash panel inside the frame: the
// navigation and the top bar stay, no crash toast shows, and choosing another entry
// builds the next page. The failing page is the not-found page with its code replaced.
import { assert, assertEqual, signInSample, test, waitForPath } from '../harness.mjs'

const BROKEN_PAGE = `
export * from '__ORIGINAL__'
export default { name: 'BrokenPage', setup() { throw new Error('e2e: this page fails while it is built') } }
`

test('an error in a screen shows the crash panel without losing the frame', async ({ page, app, core }) => {
  const consoleLines = []
  page.on('console', (m) => m.type() === 'error' && consoleLines.push(m.text()))
  await page.route(/\/assets\/NotFound-[^/?]+\.js$/, (route) =>
    route.fulfill({
      contentType: 'text/javascript',
      body: BROKEN_PAGE.replace('__ORIGINAL__', `${route.request().url()}?original`),
    }),
  )
  await signInSample(page, app, core, 'agent')

  await page.goto(`${app.url}/nowhere`)
  const panel = page.locator('[data-crash]')
  await panel.waitFor()
  assertEqual(await panel.getAttribute('role'), 'alert', 'the panel is an alert')
  assert((await panel.innerText()).includes('This page ran into a problem'), 'the panel’s title')
  // the navigation and top bar come just after the page
  const shows = (selector) => page.locator(selector).waitFor({ timeout: 5000 }).then(() => true, () => false)
  assert(await shows('[data-topbar]'), 'the top bar stays')
  assert(await shows('[data-nav="home"]'), 'the navigation stays')
  assertEqual(await page.locator('[data-toast="crash"]').count(), 0, 'the boundary keeps the crash toast away')
  assert(consoleLines.some((l) => l.startsWith('[orrinvale] ')), `the console line: ${consoleLines.join(' | ')}`)

  await page.locator('[data-nav="pipeline"]').click()
  await waitForPath(page, '/pipeline')
  await page.waitForSelector('[data-crash]', { state: 'detached' })
  assert(await page.locator('[data-page-frame]').isVisible(), 'the next page is built')
  assertEqual(await page.locator('[aria-current="page"][data-nav]').getAttribute('data-nav'), 'pipeline', 'the current entry')
})
