// The lead drawer over any page: opened by the address, closed by its button, a lead
// that is gone, taking an unowned lead, follow-ups planned and ticked from the drawer,
// tags, the note, and the lost stage asking for its reason.
import { assert, assertEqual, settle, signInSample, test, toast, untranslatedTexts, waitForPath } from '../harness.mjs'

const tokenOf = (page) => page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))

async function openDrawer(page, app, id, path = '/') {
  await page.goto(`${app.url}${path}?lead=${id}`)
  await page.waitForSelector(`[data-lead-panel="${id}"] [data-lead-name]`)
  return page.locator(`[data-lead-panel="${id}"]`)
}

test('the drawer opens from the address, closes by its button, and says when a lead is gone', async ({ page, app, core, consoleErrors }) => {
  await signInSample(page, app, core, 'agent')
  const token = await tokenOf(page)
  const { items } = await core.call('leads.list', { limit: 1, sort: 'id' }, token)
  const lead = items[0]

  const panel = await openDrawer(page, app, lead.id, '/tasks')
  assertEqual((await panel.locator('[data-lead-name]').textContent()).trim(), lead.full_name, 'the drawer shows the lead of the address')
  for (const tab of ['Messages', 'Calls', 'Timeline']) {
    await panel.locator('[data-history-tabs]').getByText(tab).click()
    assertEqual(await untranslatedTexts(page), [], `every text of the drawer is translated (${tab})`)
  }
  await panel.locator('[data-close-lead]').click()
  await waitForPath(page, '/tasks')
  await page.waitForSelector('[data-lead-panel]', { state: 'detached' })

  // the same drawer in Uzbek
  await page.goto(`${app.url}/tasks?lang=uz&lead=${lead.id}`)
  await page.waitForSelector(`[data-lead-panel="${lead.id}"] [data-lead-name]`)
  await page.getByText('Shu paytgacha bo‘lgan hammasi').waitFor()
  assertEqual(await untranslatedTexts(page), [], 'every Uzbek text is there')
  await page.goto(`${app.url}/?lang=en`)
  await page.waitForSelector('[data-page-frame]')

  await page.goto(`${app.url}/?lead=987654`)
  await page.waitForSelector('[data-lead-gone]')
  assert((await page.locator('[data-lead-gone]').textContent()).includes('This lead is no longer here'), 'the gone text shows')
  await page.locator('[data-lead-gone] button').click()
  await waitForPath(page, '/')
  assertEqual(consoleErrors, [], 'no page errors')
})

test('an agent takes an unowned lead, plans a follow-up on it and ticks it done', async ({ page, app, core }) => {
  const account = await signInSample(page, app, core, 'agent')
  const token = await tokenOf(page)
  const me = await core.call('auth.me', {}, token)
  const { items } = await core.call('leads.list', { unassigned: true, stage_kind: 'open', limit: 1 }, token)
  assert(items.length === 1, 'the sample has an unowned open lead')
  const lead = items[0]

  const panel = await openDrawer(page, app, lead.id)
  assert((await panel.locator('[data-owner]').textContent()).includes('Nobody owns this lead yet.'), 'the owner section invites taking it')
  await panel.locator('[data-take]').click()
  await toast(page, `Assigned to ${account.full_name}`).waitFor()
  await panel.locator('[data-owner]').waitFor({ state: 'detached' })
  assertEqual((await core.call('leads.get', { id: lead.id }, token)).lead.owner_id, me.id, 'the core has the new owner')
  assertEqual((await panel.locator('[data-fact="owner"]').textContent()).trim(), account.full_name, 'the facts name the owner')

  // plan a follow-up from the drawer: the dialog knows the lead
  await panel.locator('[data-follow-ups] [data-add-follow-up]').click()
  const dialog = page.locator('[data-follow-up-dialog]')
  await dialog.waitFor()
  assert((await dialog.locator('[data-fixed-lead]').textContent()).includes(lead.full_name), 'the lead is fixed in the dialog')
  await page.locator('[data-save-follow-up]').click()
  await dialog.getByText('Say what needs to be done.').waitFor()
  await dialog.getByRole('button', { name: 'Send the price list' }).click()
  await dialog.locator('[data-due="3d"]').click()
  await page.locator('[data-save-follow-up]').click()
  await toast(page, 'Follow-up added').waitFor()
  await dialog.waitFor({ state: 'detached' })

  const row = panel.locator('[data-follow-ups] li', { hasText: 'Send the price list' })
  await row.waitFor()
  const planned = (await core.call('tasks.list', { scope: 'open', lead_id: lead.id }, token)).find((x) => x.title === 'Send the price list')
  assert(planned, 'the core has the follow-up')
  assertEqual([planned.kind, planned.assignee_id, planned.priority], ['follow_up', me.id, 'normal'], 'kind, assignee and priority as chosen')
  assert(/T05:00:00Z$/.test(planned.due_at), `due at 10:00 in Tashkent: ${planned.due_at}`)

  await row.locator('[data-tick]').click()
  await toast(page, 'Follow-up done').waitFor()
  await row.waitFor({ state: 'detached' })
  const done = (await core.call('tasks.list', { scope: 'done', lead_id: lead.id }, token)).find((x) => x.id === planned.id)
  assert(done && done.done_at, 'the core marked it done')
})

test('tags and the note are kept, and the lost stage asks for a reason', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  const token = await tokenOf(page)
  const { items } = await core.call('leads.list', { stage_keys: ['contacted'], limit: 1 }, token)
  const lead = items[0]
  await core.call('leads.update', { id: lead.id, patch: { tags: [], note: '' } }, token)
  const panel = await openDrawer(page, app, lead.id)

  const input = panel.locator('[data-tag-input]')
  for (const typed of ['  VIP ', 'vip']) {
    await input.fill(typed)
    await input.press('Enter')
  }
  await panel.locator('[data-tag="vip"]').waitFor()
  await settle(page)
  assertEqual((await core.call('leads.get', { id: lead.id }, token)).lead.tags, ['vip'], 'one tag, trimmed and in lower case')

  const note = panel.locator('[data-lead-note] textarea, textarea[data-lead-note]').first()
  await note.fill('  Prefers evening calls  ')
  await panel.locator('[data-lead-name]').click()
  await toast(page, 'Saved').waitFor()
  assertEqual((await core.call('leads.get', { id: lead.id }, token)).lead.note, 'Prefers evening calls', 'the trimmed note is stored')

  // lost asks first; cancelling leaves the lead where it was
  const confirm = page.locator('[data-confirm]')
  await panel.locator('[data-stage-picker] [data-stage="lost"]').click()
  await confirm.waitFor()
  assert((await confirm.textContent()).includes(`Mark ${lead.full_name} as lost?`), 'the question names the lead')
  await confirm.locator('[data-confirm-cancel]').click()
  await confirm.waitFor({ state: 'detached' })
  assertEqual((await core.call('leads.get', { id: lead.id }, token)).lead.stage_key, 'contacted', 'still in its stage')

  await panel.locator('[data-stage-picker] [data-stage="lost"]').click()
  await confirm.locator('[data-reason-chip="Too far from home"]').click()
  await confirm.locator('[data-confirm-ok]').click()
  await toast(page, 'Moved to Lost').waitFor()
  await panel.locator('[data-lost]').waitFor()
  const after = (await core.call('leads.get', { id: lead.id }, token)).lead
  assertEqual([after.stage_key, after.lost_reason], ['lost', 'Too far from home'], 'moved with the chosen reason')
})
