// Where the guard sends a person on a new device and on a sample device.
import { assert, assertEqual, startSample, test, waitForPath } from '../harness.mjs'

test('a new device lands on the welcome page from any address', async ({ page, app }) => {
  for (const path of ['/', '/leads', '/sign-in', '/team/3']) {
    await page.goto(app.url + path)
    await waitForPath(page, '/welcome')
    await page.waitForSelector('[data-welcome]')
  }
  assertEqual(await page.locator('html').getAttribute('lang'), 'en', 'document language')
})

test('a sample device sends signed-out visits to sign-in, keeping where they were going', async ({ page, app, core }) => {
  await startSample(core)
  await page.goto(`${app.url}/welcome`)
  await waitForPath(page, '/sign-in')
  await page.goto(`${app.url}/pipeline?stage=trial`)
  await page.waitForSelector('[data-sign-in]')
  const u = new URL(page.url())
  assertEqual(u.pathname, '/sign-in', 'path')
  assertEqual(u.searchParams.get('next'), '/pipeline?stage=trial', 'next')
  await page.goto(`${app.url}/`)
  await page.waitForSelector('[data-sign-in]')
  assert(new URL(page.url()).search === '', 'no next for the start page')
})
