// The Follow-ups screen: an agent's own list by view with the core's counts, adding a
// follow-up through the dialog, ticking it done with Undo, the Done view, deleting,
// and a lead's drawer opened from a row.
import { assert, assertEqual, signInSample, test, toast, untranslatedTexts, waitForPath } from '../harness.mjs'

const tokenOf = (page) => page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))

test('an agent adds a follow-up, ticks it done, undoes it, finishes it and deletes it', async ({ page, app, core, consoleErrors }) => {
  await signInSample(page, app, core, 'agent')
  const token = await tokenOf(page)
  const me = await core.call('auth.me', {}, token)
  await page.goto(`${app.url}/tasks`)
  await page.waitForSelector('[data-followups] [data-group], [data-followups] [data-empty]')

  // only the agent's own follow-ups, counted from the open list
  const open = await core.call('tasks.list', { scope: 'open', assignee_id: me.id }, token)
  const shown = await page.locator('[data-followups] [data-task]').evaluateAll((rows) => rows.map((r) => Number(r.getAttribute('data-task'))))
  assert(shown.every((id) => open.some((x) => x.id === id)), 'every row is one of the agent’s own follow-ups')
  assert((await page.locator('.ui-pagehead-desc').textContent()).includes(`${open.length} open follow-up`), 'the header counts the open list')

  await page.locator('[data-add-follow-up]').first().click()
  const dialog = page.locator('[data-follow-up-dialog]')
  await dialog.waitFor()
  assertEqual(await untranslatedTexts(page), [], 'the screen and the dialog are translated')
  await dialog.locator('[data-field="title"] input, input[data-field="title"]').first().fill('  Ring about the group start  ')
  await dialog.locator('[data-due="week"]').click()
  await page.locator('[data-save-follow-up]').click()
  await toast(page, 'Follow-up added').waitFor()

  const added = (await core.call('tasks.list', { scope: 'open', assignee_id: me.id }, token)).find((x) => x.title === 'Ring about the group start')
  assert(added, 'the core has the new follow-up, title trimmed')
  assertEqual([added.lead_id, added.kind, added.priority], [null, 'follow_up', 'normal'], 'no lead, default kind and priority')

  await page.locator('[data-views]').getByRole('radio', { name: /Upcoming/ }).click()
  await waitForPath(page, '/tasks?view=upcoming')
  const row = page.locator(`[data-task="${added.id}"]`)
  await row.waitFor()
  assert((await row.textContent()).includes('No lead'), 'a follow-up without a lead says so')

  // editing finds it in the full list and keeps its lead
  await row.locator('[data-row-menu]').click()
  await page.getByRole('menuitem', { name: 'Edit' }).click()
  const title = dialog.locator('input[data-field="title"]')
  await title.waitFor()
  assertEqual(await title.inputValue(), 'Ring about the group start', 'the form takes the follow-up')
  assertEqual(await dialog.locator('[aria-pressed="true"][data-due]').count(), 0, 'no due choice is highlighted')
  await dialog.getByRole('radio', { name: 'High' }).click()
  await page.locator('[data-save-follow-up]').click()
  await toast(page, 'Follow-up saved').waitFor()
  await row.locator('[aria-label="High priority"]').waitFor()
  const edited = (await core.call('tasks.list', { scope: 'all' }, token)).find((x) => x.id === added.id)
  assertEqual([edited.priority, edited.due_at, edited.lead_id], ['high', added.due_at, null], 'priority changed, due time and lead kept')

  // tick, then Undo on the toast opens it again
  await row.locator('[data-tick]').click()
  const done = await toast(page, 'Follow-up done').waitFor()
  await row.waitFor({ state: 'detached' })
  await done.getByRole('button', { name: 'Undo' }).click()
  await row.waitFor()
  assertEqual((await core.call('tasks.list', { scope: 'all' }, token)).find((x) => x.id === added.id).done_at, null, 'Undo opened it again')

  // a double click completes once
  const completions = []
  page.on('request', (r) => {
    const body = r.postData() ?? ''
    if (r.url().endsWith('/call') && body.includes('"tasks.complete"')) completions.push(body)
  })
  await row.locator('[data-tick]').dblclick()
  await row.waitFor({ state: 'detached' })
  assertEqual(completions.length, 1, 'one completion was sent')
  await page.locator('[data-views]').getByRole('radio', { name: /Done/ }).click()
  const doneRow = page.locator(`[data-task="${added.id}"]`)
  await doneRow.waitFor()
  assert(await doneRow.evaluate((el) => el.classList.contains('is-done')), 'the Done view shows it struck through')

  await doneRow.locator('[data-row-menu]').click()
  await page.getByRole('menuitem', { name: 'Delete' }).click()
  const confirm = page.locator('[data-confirm]')
  await confirm.waitFor()
  assert((await confirm.textContent()).includes('“Ring about the group start” will be removed for good.'), 'the question names the follow-up')
  await confirm.locator('[data-confirm-ok]').click()
  await toast(page, 'Follow-up deleted').waitFor()
  await doneRow.waitFor({ state: 'detached' })
  assert(!(await core.call('tasks.list', { scope: 'all' }, token)).some((x) => x.id === added.id), 'the core deleted it')
  assertEqual(consoleErrors, [], 'no page errors')
})

test('a follow-up row opens its lead’s drawer, and leadership sees everyone’s follow-ups', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  const token = await tokenOf(page)
  const all = await core.call('tasks.list', { scope: 'open' }, token)
  await page.goto(`${app.url}/tasks?view=upcoming`)
  await page.waitForSelector('[data-followups] [data-task]')
  assert((await page.locator('.ui-pagehead-desc').textContent()).includes(`${all.length} open follow-ups`), 'leadership counts everyone’s')
  assert(await page.locator('[data-person]').isVisible(), 'leadership gets the person filter')

  const row = page.locator('[data-followups] [data-task]').filter({ has: page.locator('[data-open-lead]') }).first()
  const taskId = Number(await row.getAttribute('data-task'))
  const task = all.find((x) => x.id === taskId)
  await row.locator('[data-open-lead]').click()
  await waitForPath(page, `/tasks?view=upcoming&lead=${task.lead_id}`)
  await page.waitForSelector(`[data-lead-panel="${task.lead_id}"] [data-lead-name]`)
  assertEqual((await page.locator('[data-lead-name]').textContent()).trim(), task.lead_name, 'the drawer shows the row’s lead')
  assert(await page.locator(`[data-lead-panel="${task.lead_id}"] [data-follow-ups] [data-task="${taskId}"]`).isVisible(), 'the drawer lists the follow-up')
  await page.goBack()
  await waitForPath(page, '/tasks?view=upcoming')
})
