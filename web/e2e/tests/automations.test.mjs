// Automations on the sample: the "missed" recipe fills the editor with its SMS and its
// call task, is saved, tried on a lead and switched off; a page left with unsaved changes
// asks first; the screens are checked in Uzbek and Russian.
import { PAGE_BRIDGE, assert, assertEqual, settle, signInSample, test, toast, untranslatedTexts, waitForPath } from '../harness.mjs'

const token = (page) => page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))

test('automations: the missed-call recipe is built, tried on a lead, saved and switched off', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  const tok = await token(page)
  const before = await core.call('automations.list', {}, tok)
  const templates = await core.call('templates.list', {}, tok)
  const sms = templates.filter((x) => x.channel === 'sms')

  await page.goto(`${app.url}/automations`)
  await page.locator('[data-automation]').first().waitFor()
  assertEqual(await page.locator('[data-automation]').count(), before.length, 'a card per automation')
  await page.locator('[data-recipe="missed"] [data-use-recipe]').click()
  await waitForPath(page, '/automations/new?recipe=missed')

  const cards = page.locator('[data-action-card]')
  await cards.first().waitFor()
  const types = await cards.evaluateAll((els) => els.map((el) => el.getAttribute('data-step-type')))
  assertEqual(types, sms.length ? ['send_message', 'create_task'] : ['create_task'], 'the recipe steps')
  assertEqual(await page.locator('[data-automation-name] input, input[data-automation-name]').first().inputValue(), 'Missed call follow-up', 'the recipe name')
  assert((await page.locator('[data-trigger-words]').textContent()).includes('When a call is missed'), 'the trigger words')
  if (sms.length) assert((await cards.first().textContent()).includes('after 2 min'), 'the SMS leaves after 2 minutes')
  const task = cards.last()
  assertEqual(await task.locator('input[data-step-title], [data-step-title] input').first().inputValue(), 'Call back after the missed call', 'the task title')
  await page.locator('[data-unsaved-bar]').getByText('This automation is not saved yet').waitFor()
  assert(await page.locator('[data-try-run]').isDisabled(), 'no try before saving')
  await page.locator('[data-try-save-first]').waitFor()

  await page.locator('[data-automation-save]').first().click()
  await toast(page, 'Missed call follow-up is saved').waitFor()
  await page.waitForFunction(() => /^\/automations\/\d+$/.test(location.pathname))
  const id = Number(new URL(page.url()).pathname.split('/').pop())
  await page.locator('[data-unsaved-bar]').waitFor({ state: 'detached' })
  const saved = (await core.call('automations.list', {}, tok)).find((a) => a.id === id)
  assert(saved && saved.trigger.type === 'missed_call', 'stored with its trigger')
  assertEqual(saved.actions.map((a) => a.type), types, 'stored with its steps')

  // try it on a lead picked by name
  const [lead] = (await core.call('leads.list', { limit: 1, sort: '-updated_at' }, tok)).items
  await page.locator('[data-try-lead] button').first().click()
  await page.keyboard.type(lead.full_name.split(' ')[0])
  await page.getByRole('option', { name: lead.full_name }).first().click()
  await page.locator('[data-try-run]:not([disabled])').click()
  await toast(page, `Ran for ${lead.full_name}`).waitFor()
  await page.locator('[data-automation-try] [data-run-steps="list"] [data-step-status]').first().waitFor()
  const runs = await core.call('automations.runs', { limit: 5 }, tok)
  assert(runs.some((r) => r.automation_id === id && r.lead_id === lead.id), 'the run is recorded')

  // an edit makes the try wait for a save again; switching off saves at once and is no edit
  const about = page.locator('[data-automation-about] input, input[data-automation-about]').first()
  const described = await about.inputValue()
  await about.fill('After a missed call')
  assert(await page.locator('[data-try-run]').isDisabled(), 'no try with unsaved changes')
  await about.fill(described)
  await page.locator('[data-unsaved-bar]').waitFor({ state: 'detached' })
  await page.locator('[data-automation-switch] [role="switch"], [data-automation-switch] button').first().click()
  await toast(page, 'Missed call follow-up is off').waitFor()
  assertEqual((await core.call('automations.list', {}, tok)).find((a) => a.id === id).enabled, false, 'switched off in the core')
  assertEqual(await page.locator('[data-unsaved-bar]').count(), 0, 'the switch is not an unsaved change')

  for (const lang of ['uz', 'ru']) {
    await page.goto(`${app.url}/automations/${id}?lang=${lang}`)
    await page.locator('[data-action-card]').first().waitFor()
    assertEqual(await untranslatedTexts(page), [], `the editor in ${lang}`)
    await page.goto(`${app.url}/automations?lang=${lang}`)
    await page.locator('[data-automation]').first().waitFor()
    await page.locator('[data-automation-runs] [data-row-key]').first().waitFor()
    assertEqual(await untranslatedTexts(page), [], `the list in ${lang}`)
  }
})

test('automations: leaving the editor with unsaved changes asks first', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'agent')
  const tok = await token(page)
  const [first] = await core.call('automations.list', {}, tok)
  await page.goto(`${app.url}/automations/${first.id}`)
  const name = page.locator('[data-automation-name] input, input[data-automation-name]').first()
  await name.waitFor()
  await name.fill(`${first.name} changed`)
  await page.locator('[data-unsaved-bar]').getByText('You have unsaved changes').waitFor()

  await page.locator('[data-nav="automations"]').first().click()
  await page.getByText('Leave without saving?').first().waitFor()
  await page.locator('[data-confirm-cancel]').click()
  await page.locator('[data-confirm]').waitFor({ state: 'detached' })
  await settle(page)
  assertEqual(new URL(page.url()).pathname, `/automations/${first.id}`, 'cancelling stays')

  await page.locator('[data-discard]').click()
  assertEqual(await name.inputValue(), first.name, 'discard puts the saved name back')
  await name.fill('Something else')
  await page.locator('[data-nav="automations"]').first().click()
  await page.locator('[data-confirm-ok]').click()
  await waitForPath(page, '/automations')
  assertEqual((await core.call('automations.list', {}, tok)).find((a) => a.id === first.id).name, first.name, 'nothing was saved')
})

test('automations: an editor whose data failed to load offers to try again, then fills', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  const tok = await token(page)
  const existing = (await core.call('automations.list', {}, tok))[0]
  // the core refuses the automation list until it "answers again"
  let down = true
  await page.route(PAGE_BRIDGE, (route) => {
    const body = route.request().postData() ?? ''
    if (down && body.includes('"automations.list"')) return route.abort('connectionrefused')
    return route.fallback()
  })
  await page.goto(`${app.url}/automations/${existing.id}`)
  const failed = page.locator('[data-automation-failed]')
  await failed.waitFor({ timeout: 20_000 })
  const crumbs = await page.locator('[data-breadcrumbs]').textContent()
  assert(!crumbs.includes('New automation'), `the breadcrumb of an existing automation says: ${crumbs}`)

  down = false
  await failed.getByRole('button', { name: 'Try again' }).click()
  const name = page.locator('[data-automation-name] input, input[data-automation-name]').first()
  await name.waitFor()
  assertEqual(await name.inputValue(), existing.name, 'the form holds the automation')
  await page.locator('[data-breadcrumbs]', { hasText: existing.name }).waitFor()
})
