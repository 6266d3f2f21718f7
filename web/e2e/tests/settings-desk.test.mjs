// Leadership's desk settings on the sample: a new stage lands before the end stages,
// a source's cost changes, a refused delete keeps the list, and a new staff account
// signs in; the sample section's demo button shows the core's failure, and the sample
// is replaced by a new device.
import { assert, assertEqual, eventually, signInSample, test, toast, untranslatedTexts, waitForPath } from '../harness.mjs'

const token = (page) => page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))
const rowKeys = (page) => page.locator('[data-section="pipeline"] tbody tr').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-stage')))

test('settings: leadership adds a stage before the end stages and moves it up', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  const tok = await token(page)
  await page.goto(`${app.url}/settings/pipeline`)
  await page.waitForSelector('[data-section="pipeline"] tbody tr')
  const before = await rowKeys(page)
  assertEqual(before.slice(-2), ['enrolled', 'lost'], 'the sample ends with its won and lost stages')
  for (const end of ['enrolled', 'lost']) {
    assert(await page.locator(`[data-stage="${end}"] [data-stage-delete]`).isDisabled(), `${end} cannot be deleted`)
    assert(await page.locator(`[data-stage="${end}"] [data-field="stage-chance"] input`).isDisabled(), `${end}'s chance is fixed`)
  }
  assert(await page.locator('[data-stage="new"] [data-stage-up]').isDisabled(), 'the first stage cannot move up')

  const add = page.locator('[data-add-stage]')
  assert(await add.isDisabled(), 'Add stage waits for a name')
  await page.locator('input[data-field="new-stage"]').fill('  Placement test ')
  await add.click()
  await page.waitForSelector('[data-stage="placement_test"]')
  const after = await rowKeys(page)
  assertEqual(after, [...before.slice(0, -2), 'placement_test', 'enrolled', 'lost'], 'the new stage sits before the end stages')
  assertEqual(await page.locator('input[data-field="new-stage"]').inputValue(), '', 'the input is cleared')
  const stages = (await core.call('catalog.get', {}, tok)).stages.sort((a, b) => a.position - b.position)
  const added = stages.find((s) => s.key === 'placement_test')
  assertEqual([added.name, added.kind, added.probability, added.sla_hours], ['Placement test', 'open', 30, 72], 'the stored stage')
  assertEqual(stages.map((s) => s.key), after, 'the core keeps the same order')

  // blanking the name sends the old one back; moving up swaps it with its neighbour
  const name = page.locator('[data-stage="placement_test"] input[data-field="stage-name"]')
  await name.fill('')
  await name.press('Enter')
  await page.waitForFunction(() => document.querySelector('[data-stage="placement_test"] input[data-field="stage-name"]')?.value === 'Placement test')
  await page.locator('[data-stage="placement_test"] [data-stage-up]').click()
  const moved = [...after]
  const i = moved.indexOf('placement_test')
  ;[moved[i - 1], moved[i]] = [moved[i], moved[i - 1]]
  await page.waitForFunction((want) => {
    const keys = [...document.querySelectorAll('[data-section="pipeline"] tbody tr')].map((r) => r.getAttribute('data-stage'))
    return keys.join() === want.join()
  }, moved)
  const names = (await core.call('catalog.get', {}, tok)).stages.map((s) => s.name)
  assert(names.includes('Placement test'), 'the name was never emptied')
})

test('settings: leadership edits a source’s cost, a refused delete keeps it, and a new person signs in', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  const tok = await token(page)
  await page.goto(`${app.url}/settings/sources`)
  const row = page.locator('[data-source="instagram"]')
  await row.waitFor()
  await row.locator('[data-edit]').click()
  const cost = page.locator('[data-source-dialog] [data-field="source-cost"] input')
  // as a person does: into the field, select what is there, type over it
  await cost.click()
  await cost.press('ControlOrMeta+a')
  await cost.pressSequentially('5200000')
  await page.locator('[data-dialog-save]').click()
  await toast(page, 'Saved').waitFor()
  await page.waitForFunction(() => document.querySelector('[data-source="instagram"] [data-source-cost]')?.textContent?.includes('5,200,000'))
  const stored = (await core.call('catalog.get', {}, tok)).sources.find((s) => s.key === 'instagram')
  assertEqual(stored.monthly_cost, 5200000, 'the stored cost')

  await row.locator('[data-delete]').click()
  await page.locator('[data-confirm-ok]').click()
  await toast(page, 'leads came from this source. Switch it off instead.').waitFor()
  assertEqual(await row.count(), 1, 'the source stays listed')

  await page.goto(`${app.url}/settings/team`)
  await page.locator('[data-add-person]').click()
  const dialog = page.locator('[data-person-dialog]')
  await dialog.locator('input[data-field="person-name"]').fill('Aziz Karimov')
  await dialog.locator('input[data-field="person-username"]').fill('  Aziz.K ')
  const save = page.locator('[data-dialog-save]')
  assert(await save.isDisabled(), 'a new person needs a password')
  await dialog.locator('input[data-field="person-password"]').fill('abc12')
  await page.getByText('A password needs at least six characters.').waitFor()
  assert(await save.isDisabled(), 'a five-character password is refused in the page')
  await dialog.locator('input[data-field="person-password"]').fill('abc123')
  await save.click()
  await toast(page, 'Saved').waitFor()
  await page.waitForSelector('[data-person="aziz.k"]')
  assert((await page.locator('[data-person="aziz.k"]').textContent()).includes('Admissions manager · aziz.k'), 'title and username')
  const login = await core.call('auth.login', { username: 'aziz.k', password: 'abc123' })
  assertEqual([login.user.full_name, login.user.role, login.user.daily_call_goal], ['Aziz Karimov', 'agent', 30], 'the new account')

  // leadership cannot close its own account from the list
  const me = await core.call('auth.me', {}, tok)
  assert(await page.locator(`[data-person="${me.username}"] [data-close-account]`).isDisabled(), 'own close button disabled')
  await page.locator('[data-person="aziz.k"] [data-close-account]').click()
  await page.locator('[data-confirm-ok]').click()
  await toast(page, 'The account is closed').waitFor()
  await page.getByText('Signed out for good').waitFor()
  assertEqual(await untranslatedTexts(page), [], 'untranslated texts')
})

test('settings: the sample section saves its switches, shows what a demo action made, and the sample is removed', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  const tok = await token(page)
  await page.goto(`${app.url}/settings/sample`)
  await page.waitForSelector('[data-section="sample"] [data-sample-reset]')
  await page.getByRole('radio', { name: '600× faster' }).click()
  await eventually(async () => (await core.call('settings.get', {}, tok)).demo_speed === 600, 'demo_speed saved')
  await page.locator('[data-pulse="lead"]').click()
  await toast(page, ' enquired').waitFor()

  await page.locator('[data-settings-link="centre"]').click()
  await page.getByText('This is a sample workspace').waitFor()
  await page.locator('[data-replace-sample]').click()
  await page.locator('[data-confirm]', { hasText: 'Replace the sample with your centre?' }).waitFor()
  await page.locator('[data-confirm-ok]').click()
  await waitForPath(page, '/welcome')
  await toast(page, 'The sample centre is removed from this device').waitFor()
  assertEqual((await core.call('workspace.status', {})).mode, 'new', 'the device is new again')
  assertEqual(await page.evaluate(() => localStorage.getItem('orrinvale.crm.token')), null, 'the token is forgotten')
})
