// The script editor on the sample: leadership writes a new script (refused on the page
// without a name or a line), previews a step for the sample family, saves it under its
// own address, is asked before leaving with unsaved changes, discards and saves again;
// an agent reads a script without being able to change it.
import { assert, assertEqual, settle, signInSample, test, toast, untranslatedTexts, waitForPath, within } from '../harness.mjs'

const token = (page) => page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))
const step = (page, i) => page.locator(`[data-step="${i}"]`)

test('library: leadership writes a script, previews it, and is asked before leaving unsaved changes', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  const tok = await token(page)
  const saves = { n: 0 }
  page.on('request', (r) => r.url().endsWith('/call') && JSON.parse(r.postData() ?? '{}').op === 'scripts.save' && saves.n++)

  await page.goto(`${app.url}/library/scripts`)
  await page.locator('[data-script-card]').first().waitFor()
  await page.locator('[data-new-script]').click()
  await waitForPath(page, '/library/scripts/new')
  await page.locator('[data-script-editor] [data-step="0"]').waitFor()

  // refused on the page: no name, then no line
  // a name of blanks only: the form has changed (so the bar stays), but the name is empty
  await page.locator('input[data-field="script-name"]').fill('   ')
  await page.locator('[data-unsaved-bar]').waitFor()
  await page.locator('[data-bar-save]').click()
  await toast(page, 'Give the script a name.').waitFor()
  await page.locator('input[data-field="script-name"]').fill('  Placement test call ')
  await page.locator('[data-bar-save]').click()
  await toast(page, 'Write the line of at least one step.').waitFor()
  assertEqual(saves.n, 0, 'nothing was sent')

  await step(page, 0).locator('input[data-field="step-title"]').fill('Greeting')
  await step(page, 0).locator('[data-field="step-say"] textarea').fill('Hello {{name}}, this is {{manager}} from {{centre}}.')
  await page.locator('[data-add-step]').click()
  await step(page, 1).locator('[data-field="step-say"] textarea').fill('When can {{ student }} come for the test?')
  await step(page, 1).locator('input[data-field="step-tip"]').fill('Offer two times.')
  // the preview shows the selected (newly added) step filled for the sample family
  await page.waitForFunction(() => document.querySelector('[data-step-say]')?.textContent === 'When can Jasur come for the test?')
  assert((await page.locator('[data-step-card]').textContent()).includes('Step 2 of 2'), 'the preview’s position')
  await step(page, 0).locator('input[data-field="step-title"]').click()
  const first = await page.locator('[data-step-say]').textContent()
  assert(/^Hello Malika, this is Lola from .+\.$/.test(first), `the first step’s preview: ${first}`)

  await page.locator('[data-add-objection]').click()
  await page.locator('[data-objection="0"] input[data-field="objection-trigger"]').fill('It is far')
  await page.locator('[data-objection="0"] [data-field="objection-reply"] textarea').fill('We have a bus from {{centre}}.')
  await page.locator('[data-add-objection]').click()
  await page.locator('[data-preview-trigger]', { hasText: 'It is far' }).waitFor()

  await page.locator('[data-script-save]').click()
  await toast(page, 'Script saved').waitFor()
  const path = await page.waitForFunction(() => /^\/library\/scripts\/\d+$/.test(location.pathname) && location.pathname)
  const id = Number((await path.jsonValue()).split('/').pop())
  assert(await page.locator('[data-script-save]').isDisabled(), 'Save is disabled until the next change')
  const saved = await core.call('scripts.get', { id }, tok)
  assertEqual(saved.name, 'Placement test call', 'the trimmed name')
  assertEqual(saved.steps.map((s) => [s.title, s.say, s.tip]), [
    ['Greeting', 'Hello {{name}}, this is {{manager}} from {{centre}}.', null],
    ['', 'When can {{ student }} come for the test?', 'Offer two times.'],
  ], 'the stored steps')
  assertEqual(saved.objections.map((o) => o.trigger), ['It is far'], 'the empty objection was dropped')
  // the stored script is what the call desk fills for a real lead
  const [lead] = (await core.call('leads.list', { limit: 1 }, tok)).items
  const forLead = await core.call('scripts.for_lead', { lead_id: lead.id, script_id: id }, tok)
  assert(!forLead.steps[0].say.includes('{{'), `filled for a lead: ${forLead.steps[0].say}`)

  // an unsaved change: the bar shows, leaving asks, declining stays
  await page.locator('input[data-field="script-name"]').fill('Placement call')
  await page.locator('[data-unsaved-bar]').waitFor()
  await page.getByRole('link', { name: 'Call scripts' }).first().click()
  await page.locator('[data-confirm]', { hasText: 'Leave without saving?' }).waitFor()
  await page.locator('[data-confirm-cancel]').click()
  await page.locator('[data-confirm]').waitFor({ state: 'detached' })
  await settle(page)
  assertEqual(new URL(page.url()).pathname, `/library/scripts/${id}`, 'declining stays on the script')
  assertEqual(await page.locator('input[data-field="script-name"]').inputValue(), 'Placement call', 'the change is kept')
  // a reload leaves without the router: the browser asks, and staying keeps the change
  const asked = new Promise((resolve) => page.once('dialog', (d) => { resolve(d.type()); void d.dismiss() }))
  void page.reload().catch(() => {})
  assertEqual(await within(asked, 'a reload asks first'), 'beforeunload', 'a reload asks first')
  assertEqual(await page.locator('input[data-field="script-name"]').inputValue(), 'Placement call', 'staying keeps the change')

  // discard goes back to the saved script; a new change is saved from the bar
  await page.locator('[data-discard]').click()
  assertEqual(await page.locator('input[data-field="script-name"]').inputValue(), 'Placement test call', 'discarded')
  await page.locator('[data-unsaved-bar]').waitFor({ state: 'detached' })
  await step(page, 1).locator('[data-step-up]').click()
  assertEqual(await step(page, 0).locator('[data-field="step-say"] textarea').inputValue(), 'When can {{ student }} come for the test?', 'moved up')
  await page.locator('[data-bar-save]').click()
  await toast(page, 'Script saved').waitFor()
  assertEqual((await core.call('scripts.get', { id }, tok)).steps[0].tip, 'Offer two times.', 'the new order is stored')

  // leaving after a change and confirming goes; the list shows the script
  await page.locator('input[data-field="script-name"]').fill('Not kept')
  await page.getByRole('link', { name: 'Call scripts' }).first().click()
  await page.locator('[data-confirm-ok]').click()
  await waitForPath(page, '/library/scripts')
  await page.locator(`[data-script-card="${id}"]`).waitFor()
  assert((await page.locator(`[data-script-card="${id}"]`).textContent()).includes('Placement test call'), 'the saved name is listed')
  assert((await page.locator(`[data-script-card="${id}"]`).textContent()).includes('No calls yet'), 'a new script has no calls')
  assertEqual(await untranslatedTexts(page), [], 'untranslated texts')

  // deleting asks and returns to the list
  await page.locator(`[data-script-card="${id}"]`).click()
  await page.locator('[data-script-delete]').click()
  await page.locator('[data-confirm-ok]').click()
  await toast(page, 'Script deleted').waitFor()
  await waitForPath(page, '/library/scripts')
  await page.locator('[data-script-card]').first().waitFor()
  assertEqual(await page.locator(`[data-script-card="${id}"]`).count(), 0, 'the script is gone')
})

test('library: an agent reads a script without Save, Delete or any editable field', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'agent')
  const tok = await token(page)
  const [script] = await core.call('scripts.list', {}, tok)
  await page.goto(`${app.url}/library/scripts`)
  await page.locator('[data-script-card]').first().waitFor()
  assertEqual(await page.locator('[data-new-script]').count(), 0, 'no New script for an agent')
  await page.locator(`[data-script-card="${script.id}"]`).click()
  await page.locator('[data-script-read-only]').waitFor()
  assertEqual(await page.locator('[data-script-save], [data-script-delete], [data-add-step]').count(), 0, 'no Save, Delete or Add step')
  assert(await page.locator('input[data-field="script-name"]').isDisabled(), 'the name is disabled')
  assert(await step(page, 0).locator('[data-field="step-say"] textarea').isDisabled(), 'the lines are disabled')
  assert(await step(page, 0).locator('[data-step-remove]').isDisabled(), 'steps cannot be removed')
  await page.getByRole('link', { name: 'Call scripts' }).first().click()
  await waitForPath(page, '/library/scripts')
})
