// Settings for an admissions manager and for leadership's own account: who lands where,
// what an agent may not edit, and a password change whose rules the page enforces
// before anything is sent.
import { assert, assertEqual, settle, signInSample, test, toast, untranslatedTexts, waitForPath } from '../harness.mjs'

const token = (page) => page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))
const field = (page, name) => page.locator(`input[data-field="${name}"]`)

/** Counts the page's calls of one operation from now on. */
function countCalls(page, op) {
  const seen = { n: 0 }
  page.on('request', (req) => {
    if (req.method() === 'POST' && req.url().endsWith('/call') && JSON.parse(req.postData() ?? '{}').op === op) seen.n++
  })
  return seen
}

test('settings: an agent lands on My account and cannot reach or edit what leadership edits', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'agent')
  for (const path of ['/settings', '/settings/team', '/settings/pipeline']) {
    await page.goto(`${app.url}${path}`)
    await page.waitForSelector('[data-settings][data-current-section="account"] [data-section="account"]')
  }
  const links = await page.locator('[data-settings-link]').evaluateAll((els) => els.map((e) => e.getAttribute('data-settings-link')))
  assertEqual(links, ['account', 'channels'], 'the sections an agent sees')
  assertEqual(await page.locator('[data-profile-name]').textContent(), (await core.call('auth.me', {}, await token(page))).full_name, 'the profile name')

  const sets = countCalls(page, 'settings.set')
  await page.locator('[data-settings-link="channels"]').click()
  await waitForPath(page, '/settings/channels')
  await page.waitForSelector('[data-section="channels"] [data-channel="sms"]')
  for (const c of ['app', 'sms', 'email']) {
    const sw = page.locator(`[data-channel="${c}"] [role="switch"]`)
    assert(await sw.isDisabled(), `the ${c} switch is disabled for an agent`)
  }
  assertEqual(await page.locator('[data-section="channels"] input[data-field^="sender-"]').count(), 0, 'no sender fields')
  assertEqual(await page.locator('[data-save-channels]').count(), 0, 'no save button')
  await page.locator('[data-channel="sms"] [role="switch"]').click({ force: true })
  await settle(page)
  assertEqual(sets.n, 0, 'nothing was sent')
  assertEqual(await untranslatedTexts(page), [], 'untranslated texts')
})

test('settings: leadership changes its password, with short and differing new ones refused in the page', async ({ page, app, core }) => {
  const admin = await signInSample(page, app, core, 'admin')
  await page.goto(`${app.url}/settings`)
  await page.waitForSelector('[data-settings][data-current-section="workspace"]')
  await page.locator('[data-settings-link="account"]').click()
  await page.waitForSelector('[data-section="account"] [data-password-form]')
  assert((await page.locator('[data-version]').textContent()).includes('Orrinvale CRM 0.2.2'), 'the version line')

  const changes = countCalls(page, 'auth.change_password')
  const button = page.locator('[data-change-password]')
  await field(page, 'current-password').fill(admin.password)
  await field(page, 'new-password').fill('short')
  await field(page, 'repeat-password').fill('short')
  assert(await button.isDisabled(), 'five characters keep the button disabled')
  await field(page, 'new-password').fill('longer-secret')
  await field(page, 'repeat-password').fill('longer-secre')
  await page.getByText('The two do not match.').waitFor()
  assert(await button.isDisabled(), 'a differing repeat keeps the button disabled')
  await field(page, 'repeat-password').press('Enter')
  await settle(page)
  assertEqual(changes.n, 0, 'nothing was sent while the rules were broken')

  await field(page, 'repeat-password').fill('longer-secret')
  assertEqual(await page.getByText('The two do not match.').count(), 0, 'the mismatch text is gone')
  await button.click()
  await toast(page, 'Your password is changed').waitFor()
  assertEqual(changes.n, 1, 'one change was sent')
  assertEqual(await field(page, 'current-password').inputValue(), '', 'the fields are cleared')

  const signedIn = await core.call('auth.login', { username: admin.username, password: 'longer-secret' })
  assertEqual(signedIn.user.username, admin.username, 'the new password signs in')
  const refused = await core.call('auth.login', { username: admin.username, password: admin.password }).catch((e) => String(e))
  assert(String(refused).includes('The username or password is not right.'), `the old password is refused: ${refused}`)
})
