// From a new device to the home page: start the sample, sign in as a manager, reload.
import { assert, assertEqual, sampleAccount, signInByForm, startSample, test, waitForPath } from '../harness.mjs'

test('a new device starts the sample, signs in as a sample manager and reaches home; a reload keeps the session', async ({ page, app, core }) => {
  await page.goto(app.url + '/')
  await page.waitForSelector('[data-welcome]')
  await page.locator('[data-start-sample]').click()
  await waitForPath(page, '/sign-in', 60_000)
  await page.waitForSelector('[data-sample-accounts] [data-account]')
  const agent = await sampleAccount(core, 'agent')
  const target = page.locator(`[data-account="${agent.username}"]`)
  await target.click()
  await waitForPath(page, '/')
  await page.waitForSelector('[data-page-frame]')
  const token = await page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))
  assert(token && token.length > 10, 'the session token is kept')

  await page.reload()
  await page.waitForSelector('[data-page-frame]')
  assertEqual(new URL(page.url()).pathname, '/', 'still at home after the reload')
  assertEqual(await page.locator('[data-sign-in]').count(), 0, 'no sign-in page after the reload')
})

test('signing in by typing goes to the address in next; a wrong password keeps what was typed', async ({ page, app, core }) => {
  await startSample(core)
  const agent = await sampleAccount(core, 'agent')
  await page.goto(`${app.url}/sign-in`)
  await page.locator('input[data-field="username"], [data-field="username"] input').first().fill(agent.username)
  const password = page.locator('input[data-field="password"], [data-field="password"] input').first()
  await password.fill('not the password')
  await page.locator('[data-submit]').click()
  await page.waitForSelector('[data-error]')
  assertEqual((await page.locator('[data-error]').innerText()).trim(), 'The username or password is not right.', 'error text')
  assertEqual(await password.inputValue(), 'not the password', 'the typed password stays')

  await signInByForm(page, app, agent.username, agent.password, '/pipeline?stage=trial')
  const u = new URL(page.url())
  assertEqual(u.pathname + u.search, '/pipeline?stage=trial', 'went to next')
})

test('an agent on a leadership page lands on their own coach page', async ({ page, app, core }) => {
  await startSample(core)
  const agent = await sampleAccount(core, 'agent')
  await signInByForm(page, app, agent.username, agent.password)
  const me = await page.evaluate(async () => {
    const res = await fetch('http://127.0.0.1:5184/call', {
      method: 'POST', headers: { 'Content-Type': 'text/plain' },
      body: JSON.stringify({ op: 'auth.me', args: {}, token: localStorage.getItem('orrinvale.crm.token') }),
    })
    return (await res.json()).data
  })
  await page.goto(`${app.url}/team`)
  await waitForPath(page, `/team/${me.id}`)
})
