// The top bar for an admissions manager of the sample centre: a notice marked read in the
// drawer and the bell falling at the next poll; the demo menu's failure toast; no sync
// indicator on a workspace that is not linked.
import { assert, assertEqual, eventually, settle, signInSample, test, toast, toastsShown } from '../harness.mjs'

const bellShows = (page, n, timeout = 10_000) =>
  page.waitForFunction((want) => document.querySelector('[data-notices-bell] .ui-iconbtn-badge')?.textContent?.trim() === want, String(n), { timeout })

test('a notice chosen in the drawer is marked read and the bell falls at the next poll', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'agent')
  const token = await page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))
  const { badges } = await core.call('events.since', { seq: -1 }, token)
  const notices = await core.call('notices.list', {}, token)
  const unread = notices.filter((n) => !n.read)
  assert(badges.notifications > 1 && unread.length > 1, `the sample agent has unread notices (${badges.notifications})`)
  await bellShows(page, badges.notifications)

  await page.locator('[data-notices-bell]').click()
  await page.waitForSelector('[data-notices] [data-notice]')
  assertEqual(await page.locator('[data-notices] [data-notice]').count(), notices.length, 'the drawer lists the notices')
  assert(await page.locator('[data-notices-read-all]').isVisible(), '"Mark all read" while some are unread')

  // a notice without a lead leaves the drawer open; one with a lead opens the lead instead
  const chosen = unread.find((n) => n.lead_id == null) ?? unread[0]
  await page.locator(`[data-notice="${chosen.id}"]`).click()
  if (chosen.lead_id == null) {
    await page.waitForSelector(`[data-notice="${chosen.id}"]:not([data-unread])`)
  } else {
    await page.waitForSelector('[data-lead-drawer]')
  }
  const after = await core.call('notices.list', {}, token)
  assertEqual(after.find((n) => n.id === chosen.id)?.read, true, 'the chosen notice is read in the core')

  // the poll runs every 2 s
  await bellShows(page, badges.notifications - 1, 5000)
})

test('the demo menu reports the core’s answer, and an unlinked workspace shows no sync indicator', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'agent')
  const token = await page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))
  assertEqual(await page.locator('[data-sync-state]').count(), 0, 'no sync indicator outside centre mode')
  const status = await core.call('workspace.status', {})
  assertEqual(status.mode, 'sample', 'the workspace mode')

  let refusal = null
  try {
    await core.call('demo.pulse', { kind: 'lead' }, token)
  } catch (e) {
    refusal = String(e.message).replace(/^[a-z_]+: /, '')
  }

  const leads = async () => (await core.call('leads.list', { limit: 1 }, token)).total
  const before = await leads()
  await page.locator('[data-demo-pulse]').click()
  await page.getByRole('menuitem', { name: 'A new lead arrives' }).click()
  if (refusal) {
    const failure = await toast(page, '', { role: 'alert' }).waitFor()
    assertEqual((await failure.innerText()).split('\n')[0].trim(), refusal, 'the failure toast shows the core’s message')
  } else {
    // the core made the lead and the page has had its answer: a failure would be on screen by now
    await eventually(async () => (await leads()) > before, 'the demo’s lead')
    await settle(page)
    assertEqual(await toastsShown(page, '', { role: 'alert' }), 0, 'no failure toast once the demo answers')
  }
  // the frame's own page stays as it was
  assert(await page.locator('[data-page-frame]').isVisible(), 'the page is still shown')
})
