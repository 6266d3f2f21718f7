// The leads register on the sample workspace: saved views and filters kept in the
// address, the core's totals in the header, bulk moves and tags, and rows opening the drawer.
import { assert, assertEqual, eventually, signInSample, test, waitForPath } from '../harness.mjs'

const token = (page) => page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))
const query = (page) => Object.fromEntries(new URL(page.url()).searchParams)

/** The figure of "{n} leads in this view." in the page header, digits only. */
async function headerCount(page) {
  const loc = page.locator('.ui-pagehead').getByText(/ in this view\./)
  await loc.waitFor()
  const text = await loc.textContent()
  const m = text.match(/([\d\s,.\u00a0\u202f]+) leads? in this view\./)
  assert(m, `no count in: ${text}`)
  return Number(m[1].replace(/\D/g, ''))
}

async function waitForCount(page, want) {
  let last
  await eventually(async () => (last = await headerCount(page).catch(() => null)) === want, 'the header count')
    .catch(() => { throw new Error(`the header count stayed ${last}, expected ${want}`) })
}

// On a slow machine a pick made while the list is still opening can be lost, so the pick is
// made again until the box shows it.
async function choose(page, filter, label) {
  const box = page.locator(`[data-filter="${filter}"] [role="combobox"]`)
  await eventually(async () => {
    if ((await box.getAttribute('aria-expanded')) !== 'true') await box.click()
    await page.getByRole('option', { name: label, exact: false }).first().click({ timeout: 5_000 }).catch(() => {})
    return (await box.textContent()).includes(label)
  }, `the ${filter} filter shows ${label}`, 30_000)
}

/** Rows the table shows, as lead ids. */
const rowIds = (page) => page.$$eval('tr[data-row-key]', (rows) => rows.map((r) => Number(r.getAttribute('data-row-key'))))

test('leads: saved views and filters live in the address, and the header shows the core’s total', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  const tok = await token(page)
  const total = async (args) => (await core.call('leads.list', { ...args, limit: 1 }, tok)).total

  await page.goto(`${app.url}/leads`)
  await page.waitForSelector('[data-leads] tr[data-row-key]')
  // leadership starts on "All open" and has no "My leads" chip
  assertEqual(await page.getByRole('radio', { name: 'All open' }).getAttribute('aria-checked'), 'true', 'All open is the first view')
  assertEqual(await page.getByRole('radio', { name: 'My leads' }).count(), 0, 'no My leads chip for leadership')
  await waitForCount(page, await total({ stage_kind: 'open' }))

  await page.getByRole('radio', { name: 'Hot' }).click()
  await waitForPath(page, '/leads?view=hot')
  await waitForCount(page, await total({ stage_kind: 'open', temperature: ['hot'] }))
  assertEqual(await page.locator('[data-filter="temp"]').count(), 0, 'no temperature filter in the Hot view')

  // a course and an owner: both go into the address and into the query
  const catalog = await core.call('catalog.get', {}, tok)
  const course = catalog.courses.find((c) => c.name === 'General English')
  const agent = catalog.users.find((u) => u.role === 'agent' && u.active)
  await choose(page, 'course', course.name)
  await choose(page, 'owner', agent.full_name)
  await page.waitForFunction(() => new URL(location.href).searchParams.has('owner'))
  assertEqual(query(page), { view: 'hot', course: String(course.id), owner: String(agent.id) }, 'the address after two filters')
  const want = await total({ stage_kind: 'open', temperature: ['hot'], course_ids: [course.id], owner_id: agent.id })
  await waitForCount(page, want)

  // the view survives a reload
  await page.reload()
  await page.waitForSelector('[data-leads]')
  assertEqual(await page.getByRole('radio', { name: 'Hot' }).getAttribute('aria-checked'), 'true', 'Hot after reload')
  await waitForCount(page, want)

  // "Unassigned" in the owner filter asks for leads without an owner
  await choose(page, 'owner', 'Unassigned')
  await page.waitForFunction(() => new URL(location.href).searchParams.get('owner') === 'none')
  await waitForCount(page, await total({ stage_kind: 'open', temperature: ['hot'], course_ids: [course.id], unassigned: true }))

  // Clear resets the filters, not the view
  await page.locator('[data-filter-clear]').click()
  await waitForPath(page, '/leads?view=hot')

  // the search box is debounced into `q`
  await page.getByRole('radio', { name: 'All open' }).click()
  await waitForPath(page, '/leads')
  await page.locator('input[data-filter="q"]').fill('Karim')
  await waitForPath(page, '/leads?q=Karim')
  await waitForCount(page, await total({ stage_kind: 'open', q: 'Karim' }))
  await page.locator('input[data-filter="q"]').fill('')
  await waitForPath(page, '/leads')

  // two stages, comma-joined in the address
  await page.locator('[data-filter="stages"] [role="combobox"]').click()
  await page.getByRole('option', { name: 'New', exact: true }).click()
  await page.getByRole('option', { name: 'Contacted', exact: true }).click()
  await page.keyboard.press('Escape')
  await page.waitForFunction(() => new URL(location.href).searchParams.get('stages') === 'new,contacted')
  await waitForCount(page, await total({ stage_kind: 'open', stage_keys: ['new', 'contacted'] }))

  // paging is in the address; a new view empties the stage filter and returns to page 1
  await page.goto(`${page.url()}&page=2`)
  await page.waitForSelector('[data-leads] tr[data-row-key]')
  await waitForCount(page, await total({ stage_kind: 'open', stage_keys: ['new', 'contacted'] }))
  const page2 = await rowIds(page)
  const second = await core.call('leads.list', { stage_kind: 'open', stage_keys: ['new', 'contacted'], sort: '-created_at', limit: 25, offset: 25 }, tok)
  assertEqual(page2, second.items.map((l) => l.id), 'page 2 shows the core’s second page')
  await page.getByRole('radio', { name: 'Lost' }).click()
  await waitForPath(page, '/leads?view=lost')
  assertEqual(await page.locator('[data-filter="stages"]').count(), 0, 'one lost stage: no stage filter')
  await waitForCount(page, await total({ stage_kind: 'lost' }))

  // the silent view: the core's count of open leads nobody has reached for 7 days
  await page.getByRole('radio', { name: 'Silent for 7+ days' }).click()
  await waitForPath(page, '/leads?view=silent')
  await waitForCount(page, await total({ stage_kind: 'open', silent_days: 7 }))
  const silent = await core.call('leads.list', { stage_kind: 'open', silent_days: 7, sort: 'last_contact_at', limit: 25 }, tok)
  await page.waitForFunction((first) => document.querySelector('tr[data-row-key]')?.getAttribute('data-row-key') === String(first), silent.items[0].id)
  assertEqual(await rowIds(page), silent.items.map((l) => l.id), 'silent leads by last contact, oldest first')
})

test('leads: an admissions manager starts on My leads, moves and tags leads in bulk, and opens one', async ({ page, app, core }) => {
  const account = await signInSample(page, app, core, 'agent')
  const tok = await token(page)
  const me = await core.call('auth.me', {}, tok)
  assertEqual(me.username, account.username, 'signed in as the sample agent')

  await page.goto(`${app.url}/leads`)
  await page.waitForSelector('[data-leads] tr[data-row-key]')
  assertEqual(await page.getByRole('radio', { name: 'My leads' }).getAttribute('aria-checked'), 'true', 'My leads first')
  await waitForCount(page, (await core.call('leads.list', { stage_kind: 'open', owner_id: me.id, limit: 1 }, tok)).total)

  const ids = (await rowIds(page)).slice(0, 2)
  assertEqual(ids.length, 2, 'two rows to select')
  const selectRows = async (list) => {
    for (const id of list) await page.locator(`tr[data-row-key="${id}"] [role="checkbox"]`).click()
    await page.waitForSelector('.ui-bulk')
  }

  // bulk move to an open stage neither lead is in; the menu never offers a lost stage
  const { stages } = await core.call('catalog.get', {}, tok)
  const current = await Promise.all(ids.map(async (id) => (await core.call('leads.get', { id }, tok)).lead.stage_key))
  const target = stages.filter((s) => s.kind === 'open' && !current.includes(s.key)).pop()
  await selectRows(ids)
  await page.locator('[data-bulk="move"]').click()
  await page.getByRole('menuitem').first().waitFor()
  const offered = (await page.getByRole('menuitem').allTextContents()).map((s) => s.trim())
  assertEqual(offered, stages.filter((s) => s.kind !== 'lost').sort((a, b) => a.position - b.position).map((s) => s.name), 'the move menu')
  await page.getByRole('menuitem', { name: target.name }).click()
  await page.getByText(`2 leads moved to ${target.name}`).waitFor()
  for (const id of ids) assertEqual((await core.call('leads.get', { id }, tok)).lead.stage_key, target.key, `lead ${id} moved`)
  await page.waitForSelector('.ui-bulk', { state: 'detached' })

  // bulk tag: trimmed and lower-cased
  await selectRows(ids)
  await page.locator('[data-bulk="tag"]').click()
  await page.locator('[data-tag-dialog] input').fill('  Evening VIP  ')
  await page.locator('[data-tag-apply]').click()
  await page.getByText('2 leads tagged evening vip').waitFor()
  for (const id of ids) assert((await core.call('leads.get', { id }, tok)).lead.tags.includes('evening vip'), `lead ${id} tagged`)
  const tags = await core.call('leads.tags', {}, tok)
  assert(tags.some((x) => x.tag === 'evening vip' && x.count === 2), 'the tag is in use on two leads')

  // the tag filter offers it now and narrows the register to those two
  await page.waitForSelector('[data-filter="tag"]')
  await choose(page, 'tag', 'evening vip')
  await page.waitForFunction(() => new URL(location.href).searchParams.get('tag') === 'evening vip')
  await waitForCount(page, 2)

  // a row opens the lead's drawer through the address
  await page.locator(`tr[data-row-key="${ids[0]}"] td:nth-child(3)`).click()
  await page.waitForFunction((id) => new URL(location.href).searchParams.get('lead') === String(id), ids[0])
  await page.waitForSelector(`[data-lead-drawer] [data-lead-panel="${ids[0]}"]`)
  assertEqual(await page.locator(`tr[data-row-key="${ids[0]}"]`).getAttribute('class').then((c) => c.includes('ui-dt-active')), true, 'the open lead’s row is highlighted')
  await page.keyboard.press('Escape')
  await page.waitForFunction(() => !new URL(location.href).searchParams.has('lead'))
})
