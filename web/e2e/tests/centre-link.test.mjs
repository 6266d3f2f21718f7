// A new device linked to a centre from the welcome page, then a second person signing in
// there at the centre. The centre is the stand-in program on a free loopback port.
import { assert, assertEqual, eventually, test, waitForPath } from '../harness.mjs'
import { signInRoutes, startStandin } from '../standin.mjs'

const fixture = (extra = []) => [...extra, ...signInRoutes()]

async function whoIsSignedIn(page) {
  return page.evaluate(async () => {
    const res = await fetch('http://127.0.0.1:5184/call', {
      method: 'POST', headers: { 'Content-Type': 'text/plain' },
      body: JSON.stringify({ op: 'auth.me', args: {}, token: localStorage.getItem('orrinvale.crm.token') }),
    })
    return (await res.json()).data
  })
}

test('the welcome page links a new device to the centre and lands on the desk; a second person signs in there', async ({ page, app, core }) => {
  const centre = await startStandin(fixture())
  try {
    await page.goto(app.url + '/')
    await page.waitForSelector('[data-welcome]')
    await page.locator('input[data-field="address"], [data-field="address"] input').first().fill(centre.origin.replace('http://', ''))
    await page.locator('input[data-field="username"], [data-field="username"] input').first().fill('malika')
    await page.locator('input[data-field="password"], [data-field="password"] input').first().fill('Secret-pass-1')
    await page.locator('[data-submit]').click()
    await waitForPath(page, '/', 30_000)
    await page.waitForSelector('[data-page-frame]')
    const me = await whoIsSignedIn(page)
    assertEqual([me.username, me.role, me.external_id], ['malika', 'admin', 'staff:7'], 'the linking person')
    const status = await core.call('workspace.status', {})
    assertEqual([status.mode, status.centre.name, status.centre.url], ['centre', 'Kelvara Academy', centre.origin], 'linked')

    // Leadership signs out; the sign-in page now names the centre and signs in at it.
    await page.locator('[data-account-menu]').click()
    await page.getByRole('menuitem', { name: 'Log out' }).click()
    await page.waitForSelector('[data-sign-in]')
    // The stand-in prints what it received a moment later.
    await eventually(() => centre.requests().includes('POST /api/v1/auth/logout/'), 'signing out ended the key at the centre')
    assertEqual((await page.locator('h1').innerText()).trim(), 'Sign in to Kelvara Academy', 'the sign-in title')
    assertEqual(await page.locator('[data-sample-accounts]').count(), 0, 'no sample accounts in centre mode')

    const password = page.locator('input[data-field="password"], [data-field="password"] input').first()
    await page.locator('input[data-field="username"], [data-field="username"] input').first().fill('aziz')
    await password.fill('not the password')
    await page.locator('[data-submit]').click()
    await page.waitForSelector('[data-error]')
    assertEqual((await page.locator('[data-error]').innerText()).trim(), 'The username or password is not right.', 'a wrong password')
    assertEqual(await password.inputValue(), '', 'in centre mode the password is emptied')

    await password.fill('Agent-pass-22')
    await page.locator('[data-submit]').click()
    await waitForPath(page, '/', 30_000)
    await page.waitForSelector('[data-page-frame]')
    const second = await whoIsSignedIn(page)
    assertEqual([second.username, second.role, second.external_id], ['aziz', 'agent', 'staff:9'], 'the second person')
  } finally {
    await centre.stop()
  }
})

// A first sign-in with the one-time password: the centre asks for a new one, which the
// welcome page asks for in place and sends with the next attempt.
test('the welcome page replaces a one-time password in place and links', async ({ page, app }) => {
  const newbie = {
    method: 'POST', path: '/api/v1/auth/role-login/', when: { body: { username: 'newbie', password: 'one-time-1' } },
    body: { data: { access: 'key-once', role: 'teacher', must_change_password: true } },
  }
  const weak = {
    method: 'POST', path: '/api/v1/auth/password/change/', when: { body: { new_password: 'short-one!' } },
    status: 400, body: { code: 'weak_password', message: 'Too easy.' },
  }
  const change = {
    method: 'POST', path: '/api/v1/auth/password/change/', when: { body: { old_password: 'one-time-1' } },
    body: { data: { access: 'key-malika' } },
  }
  const centre = await startStandin(fixture([newbie, weak, change]))
  try {
    await page.goto(app.url + '/welcome')
    await page.waitForSelector('[data-welcome]')
    await page.locator('input[data-field="address"], [data-field="address"] input').first().fill(centre.origin)
    await page.locator('input[data-field="username"], [data-field="username"] input').first().fill('newbie')
    const password = page.locator('input[data-field="password"], [data-field="password"] input').first()
    await password.fill('one-time-1')
    await page.locator('[data-submit]').click()
    await page.waitForSelector('[data-error]')
    assertEqual((await page.locator('[data-error]').innerText()).trim(),
      'This account still has its one-time password. Choose your own password below to go on.', 'asked for a new password')
    assertEqual(await password.inputValue(), 'one-time-1', 'the typed password stays')

    const fresh = page.locator('input[autocomplete="new-password"]')
    const submit = page.locator('[data-submit]')
    assertEqual((await submit.innerText()).trim(), 'Set password and sign in', 'the button names the step')
    await fresh.nth(0).fill('short-one!')
    await fresh.nth(1).fill('short-one')
    assert(await submit.isDisabled(), 'two different new passwords cannot be sent')
    await fresh.nth(1).fill('short-one!')
    await submit.click()
    await page.waitForFunction(() => document.querySelector('[data-error]')?.textContent?.includes('not easy to guess'))
    assertEqual(await fresh.count(), 2, 'a weak password keeps the new-password box')

    await fresh.nth(0).fill('A-much-better-one')
    await fresh.nth(1).fill('A-much-better-one')
    await submit.click()
    await waitForPath(page, '/', 30_000)
    await page.waitForSelector('[data-page-frame]')
    const me = await whoIsSignedIn(page)
    assertEqual(me.username, 'malika', 'signed in with the key of the new password')
  } finally {
    await centre.stop()
  }
})
