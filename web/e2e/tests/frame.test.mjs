// The frame around signed-in pages: the event feed's badges, placeholders and the
// not-found page inside it, and signing out.
import { assert, assertEqual, signInSample, test, waitForPath } from '../harness.mjs'

test('the frame shows the feed’s badges, keeps unknown addresses inside it and signs out', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'agent')
  const token = await page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))
  const { badges } = await core.call('events.since', { seq: -1 }, token)
  if (badges.inbox > 0) {
    await page.waitForFunction(
      (n) => document.querySelector('[data-nav="inbox"]')?.textContent?.includes(String(n > 99 ? '99+' : n)),
      badges.inbox,
    )
  }

  await page.goto(`${app.url}/leads`)
  await page.waitForSelector('[data-leads]')
  assertEqual(await page.locator('[data-nav="leads"]').getAttribute('aria-current'), 'page', 'the Leads entry is current')
  assert((await page.title()).startsWith('Leads · '), `document title: ${await page.title()}`)

  await page.goto(`${app.url}/nowhere/at/all`)
  await page.waitForSelector('[data-not-found]')
  // the navigation comes just after the page
  const navShows = await page.locator('[data-nav="home"]').waitFor({ timeout: 5000 }).then(() => true, () => false)
  assert(navShows, 'the navigation stays usable')

  await page.locator('[data-account-menu]').click()
  await page.getByRole('menuitem', { name: 'Log out' }).click()
  await waitForPath(page, '/sign-in')
  assertEqual(await page.evaluate(() => localStorage.getItem('orrinvale.crm.token')), null, 'the token is gone')
  await page.goto(`${app.url}/leads`)
  await page.waitForSelector('[data-sign-in]')
})
