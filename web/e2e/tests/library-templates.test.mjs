// The library's message templates on the sample: a new template refused until it has
// a name and a text, saved, found by the search, edited with a live preview for the
// sample family, duplicated and deleted.
import { assert, assertEqual, settle, signInSample, test, toast, toastsShown, untranslatedTexts } from '../harness.mjs'

const token = (page) => page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))

// Saves the dialog and waits for this save's own "Template saved": the toast of an earlier
// save may still be showing. One click sends one save and shows one toast.
async function saveAndSeeToast(page, saves) {
  const shown = await toastsShown(page, 'Template saved')
  const sent = saves.n
  await page.locator('[data-template-save]').click()
  await toast(page, 'Template saved').waitFor()
  await settle(page)
  assertEqual(await toastsShown(page, 'Template saved') - shown, 1, 'one toast for the save')
  assertEqual(saves.n - sent, 1, 'one templates.save for the click')
}
const dialog = (page) => page.locator('[data-template-dialog]')
const cards = (page) => page.locator('[data-template-card]')

test('library: a template is created, found by the search, edited with its preview and deleted', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'agent')
  const tok = await token(page)
  const before = await core.call('templates.list', {}, tok)
  const saves = { n: 0 }
  page.on('request', (r) => r.url().endsWith('/call') && JSON.parse(r.postData() ?? '{}').op === 'templates.save' && saves.n++)

  await page.goto(`${app.url}/library`)
  await cards(page).first().waitFor()
  assertEqual(await cards(page).count(), before.length, 'every template is listed')

  // a new template on the SMS filter starts as SMS; empty fields are refused in the page
  await page.locator('[data-channel-filter]').getByRole('radio', { name: /SMS/ }).click()
  await page.locator('[data-new-template]').click()
  await dialog(page).waitFor()
  assertEqual(await dialog(page).locator('input[data-field="template-subject"]').count(), 0, 'no subject for SMS')
  await page.locator('[data-template-save]').click()
  await page.getByText('Give the template a name.').waitFor()
  await page.getByText('Write the text of the message.').waitFor()
  assertEqual(saves.n, 0, 'nothing was sent')

  await dialog(page).locator('input[data-field="template-name"]').fill('  Placement reminder ')
  const body = dialog(page).locator('[data-field="template-body"] textarea')
  await body.fill('Hi , the placement test of  is tomorrow.')
  // a placeholder goes in at the cursor, and the preview fills it for the sample family
  await body.evaluate((el) => el.setSelectionRange(3, 3))
  await dialog(page).locator('[data-insert="name"]').click()
  await body.evaluate((el) => el.setSelectionRange(35, 35))
  await dialog(page).locator('[data-insert="course"]').click()
  assertEqual(await body.inputValue(), 'Hi {{name}}, the placement test of {{course}} is tomorrow.', 'the inserted placeholders')
  const preview = await dialog(page).locator('[data-preview-body]').textContent()
  assert(/^Hi Malika, the placement test of .+ is tomorrow\.$/.test(preview) && !preview.includes('{{'), `the preview: ${preview}`)
  assert((await dialog(page).locator('[data-sms-count]').textContent()).includes('sent as 1 SMS'), 'the SMS counter')
  await saveAndSeeToast(page, saves)
  await dialog(page).waitFor({ state: 'detached' })

  const created = (await core.call('templates.list', {}, tok)).find((x) => x.name === 'Placement reminder')
  assert(created, 'the template is stored with its name trimmed')
  assertEqual([created.channel, created.subject, created.category], ['sms', null, 'other'], 'channel, subject and category')
  // the saved text fills for a real lead the same way
  const [lead] = (await core.call('leads.list', { limit: 1 }, tok)).items
  const rendered = await core.call('templates.render', { lead_id: lead.id, template_id: created.id }, tok)
  assert(rendered.body.startsWith('Hi ') && !rendered.body.includes('{{'), `rendered for a lead: ${rendered.body}`)

  // the search finds it in any letter case; a word in no template shows "Nothing matches"
  await page.locator('[data-channel-filter]').getByRole('radio', { name: /All/ }).click()
  const search = page.locator('[data-template-search] input, input[data-template-search]').first()
  await search.fill('PLACEMENT')
  await page.waitForFunction(() => document.querySelectorAll('[data-template-card]').length === 1)
  assertEqual(await cards(page).first().getAttribute('data-template-card'), String(created.id), 'the found card')
  await search.fill('zebra-crossing')
  await page.locator('[data-no-match]').waitFor()
  await search.fill('placement')
  await cards(page).first().waitFor()

  // editing: switching to e-mail shows the subject, which the phone shows filled
  await cards(page).first().click()
  await dialog(page).waitFor()
  await dialog(page).locator('[data-field="template-channel"]').getByRole('radio', { name: 'E-mail' }).click()
  await dialog(page).locator('input[data-field="template-subject"]').fill('For {{ student }}')
  assertEqual(await dialog(page).locator('[data-preview-title]').textContent(), 'For Jasur', 'the subject in the preview')
  await saveAndSeeToast(page, saves)
  const edited = (await core.call('templates.list', {}, tok)).find((x) => x.id === created.id)
  assertEqual([edited.channel, edited.subject], ['email', 'For {{ student }}'], 'the edited template')

  // duplicate saves a new one; delete asks first
  await cards(page).first().click()
  await page.locator('[data-template-duplicate]').click()
  assertEqual(await dialog(page).locator('input[data-field="template-name"]').inputValue(), 'Placement reminder (copy)', 'the copy’s name')
  await saveAndSeeToast(page, saves)
  await page.waitForFunction(() => document.querySelectorAll('[data-template-card]').length === 2)

  await page.locator(`[data-template-card="${created.id}"]`).click()
  await page.locator('[data-template-delete]').click()
  await page.locator('[data-confirm]', { hasText: 'Delete “Placement reminder”?' }).waitFor()
  await page.locator('[data-confirm-ok]').click()
  await toast(page, 'Template deleted').waitFor()
  const after = await core.call('templates.list', {}, tok)
  assertEqual(after.length, before.length + 1, 'the copy stays, the original is gone')
  assert(!after.some((x) => x.id === created.id), 'the original is deleted')
  assertEqual(await untranslatedTexts(page), [], 'untranslated texts')
})
