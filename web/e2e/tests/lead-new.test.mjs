// The new-lead dialog from the top bar: a known number is pointed out with a way to its
// lead, an incomplete number is refused, and a created lead opens in the drawer, owned
// by the agent who took it.
import { assert, assertEqual, signInSample, test, toast } from '../harness.mjs'

const tokenOf = (page) => page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))

test('the new-lead dialog warns about a known number, refuses a short one and opens the created lead', async ({ page, app, core, consoleErrors }) => {
  const account = await signInSample(page, app, core, 'agent')
  const token = await tokenOf(page)
  const me = await core.call('auth.me', {}, token)
  const { items } = await core.call('leads.list', { limit: 1, sort: 'id' }, token)
  const known = items[0]

  await page.goto(`${app.url}/tasks`)
  await page.locator('[data-new-lead]').click()
  const dialog = page.locator('[data-new-lead-dialog]')
  await dialog.waitFor()
  assertEqual(await dialog.locator('[data-field="owner_id"]').count(), 0, 'an agent is not asked for an owner')
  const phone = dialog.locator('input[data-field="phone"]')

  await phone.fill(known.phone)
  const twin = dialog.locator('[data-duplicate]')
  await twin.waitFor()
  assert((await twin.textContent()).includes(`Already here: ${known.full_name} · ${known.stage_name}`), 'the warning names the lead and its stage')
  await phone.press('Backspace')
  await twin.waitFor({ state: 'detached' })
  await phone.fill(known.phone)
  await twin.locator('[data-open-twin]').click()
  await dialog.waitFor({ state: 'detached' })
  await page.waitForSelector(`[data-lead-panel="${known.id}"] [data-lead-name]`)
  await page.locator('[data-close-lead]').click()
  await page.waitForSelector('[data-lead-panel]', { state: 'detached' })

  await page.locator('[data-new-lead]').click()
  await dialog.waitFor()
  assertEqual(await phone.inputValue(), '', 'the dialog opens afresh')
  await dialog.locator('input[data-field="full_name"]').fill('  Nodira Yusupova ')
  await phone.fill('90 123 45 6')
  await page.locator('[data-create-lead]').click()
  await dialog.getByText('The number is not complete: nine digits after +998.').waitFor()

  await phone.fill('90 765 43 21')
  await dialog.locator('[data-field="contact_kind"]').getByRole('radio', { name: 'Student' }).click()
  assertEqual(await dialog.locator('input[data-field="student_name"]').count(), 0, 'a student has no learner’s name field')
  await page.locator('[data-create-lead]').click()
  await toast(page, 'Lead created: Nodira Yusupova').waitFor()
  await page.waitForSelector('[data-lead-panel] [data-lead-name]')
  assertEqual((await page.locator('[data-lead-name]').textContent()).trim(), 'Nodira Yusupova', 'the new lead opens in the drawer')

  const id = Number(await page.locator('[data-lead-panel]').getAttribute('data-lead-panel'))
  const { lead } = await core.call('leads.get', { id }, token)
  assertEqual([lead.full_name, lead.phone, lead.contact_kind, lead.student_name, lead.owner_id], ['Nodira Yusupova', '+998907654321', 'student', null, me.id], 'stored as typed, owned by the agent')
  assertEqual((await page.locator('[data-fact="owner"]').textContent()).trim(), account.full_name, 'the drawer names the owner')
  assertEqual(consoleErrors, [], 'no page errors')
})
