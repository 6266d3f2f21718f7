// The pipeline board on the sample workspace: figures from the core, dragging a card to
// another stage, the lost stage asking for a reason (and cancelling it), the keyboard, and
// a card opening the lead's drawer.
import { assert, assertEqual, eventually, settle, signInSample, test, toast } from '../harness.mjs'

const n = (v) => new Intl.NumberFormat('en').format(v)
const token = (page) => page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))
const cardIn = (page, col) => page.locator(`[data-kanban-col="${col}"] [data-kanban-card]`)

async function drag(page, card, col) {
  const from = await card.boundingBox()
  const to = await page.locator(`[data-kanban-col="${col}"] .ui-kanban-list`).boundingBox()
  const start = { x: from.x + from.width / 2, y: from.y + from.height / 2 }
  const end = { x: to.x + to.width / 2, y: to.y + 40 }
  await page.mouse.move(start.x, start.y)
  await page.mouse.down()
  for (let i = 1; i <= 10; i++) await page.mouse.move(start.x + ((end.x - start.x) * i) / 10, start.y + ((end.y - start.y) * i) / 10)
  await page.mouse.up()
}

const figure = async (page, label) => {
  const kpi = page.locator('[data-pipeline-figures] .ui-kpi').filter({ hasText: label })
  return (await kpi.locator('.ui-kpi-value').textContent()).trim()
}

async function waitForFigure(page, label, want) {
  let last
  await eventually(async () => (last = await figure(page, label).catch(() => null)) === want, label)
    .catch(() => { throw new Error(`${label} stayed ${last}, expected ${want}`) })
}

async function leadOf(core, tok, id) {
  return (await core.call('leads.get', { id }, tok)).lead
}

test('pipeline: a dragged card moves the lead, the lost stage asks why, and a card opens the drawer', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'agent')
  const tok = await token(page)
  const me = await core.call('auth.me', {}, tok)
  const count = async (args) => (await core.call('leads.list', { ...args, limit: 1 }, tok)).total

  await page.goto(`${app.url}/pipeline`)
  await page.waitForSelector('[data-board] [data-kanban-card]')
  // an admissions manager starts on "Mine": the figures are the core's totals for them
  await waitForFigure(page, 'Open leads', n(await count({ stage_kind: 'open', owner_id: me.id })))
  await waitForFigure(page, 'Hot leads', n(await count({ stage_kind: 'open', owner_id: me.id, temperature: ['hot'] })))
  await page.getByRole('radio', { name: 'Everyone' }).click()
  const everyone = await count({ stage_kind: 'open' })
  await waitForFigure(page, 'Open leads', n(everyone))
  // the single lost stage counts every lost lead, though the board loads only the latest 30
  const lostTotal = await count({ stage_kind: 'lost' })
  assert(lostTotal > 30, `the sample has ${lostTotal} lost leads`)
  assertEqual(await cardIn(page, 'lost').count(), 30, 'lost cards on the board')
  assertEqual((await page.locator('[data-column-count="lost"]').textContent()).trim(), n(lostTotal), 'the lost column’s count')

  // drag a new lead to Contacted
  const card = cardIn(page, 'new').first()
  const id = Number(await card.getAttribute('data-kanban-card'))
  const moved = await leadOf(core, tok, id)
  await drag(page, card, 'contacted')
  await toast(page, `${moved.full_name} moved to Contacted`).waitFor()
  assertEqual((await leadOf(core, tok, id)).stage_key, 'contacted', 'the core has the move')
  await page.waitForSelector(`[data-kanban-col="contacted"] [data-kanban-card="${id}"]`)

  // dropping on Lost asks for a reason; cancelling puts the card back and changes nothing.
  // The board scrolls sideways: show its last columns, where Negotiation stands beside Lost.
  await page.locator('[data-board]').evaluate((el) => (el.scrollLeft = el.scrollWidth))
  const late = cardIn(page, 'negotiation').first()
  const lateId = Number(await late.getAttribute('data-kanban-card'))
  const family = await leadOf(core, tok, lateId)
  await drag(page, late, 'lost')
  const dialog = page.locator('[data-confirm]')
  await dialog.waitFor()
  assert((await dialog.textContent()).includes(`Why was ${family.full_name} lost?`), 'the question names the lead')
  await page.locator('[data-confirm-cancel]').click()
  await dialog.waitFor({ state: 'detached' })
  await page.waitForSelector(`[data-kanban-col="negotiation"] [data-kanban-card="${lateId}"]`)
  assertEqual((await leadOf(core, tok, lateId)).stage_key, 'negotiation', 'a cancelled question sends nothing')

  // the reason is required; a chip and a detail make it
  await drag(page, page.locator(`[data-kanban-card="${lateId}"]`), 'lost')
  await dialog.waitFor()
  await page.locator('[data-confirm-ok]').click()
  await settle(page)
  assert(await dialog.isVisible(), 'a required reason holds the dialog open')
  assertEqual((await leadOf(core, tok, lateId)).stage_key, 'negotiation', 'nothing sent without a reason')
  await page.locator('[data-reason-chip="Too expensive"]').click()
  await dialog.locator('textarea').fill('  found a cheaper group  ')
  await page.locator('[data-confirm-ok]').click()
  await toast(page, `${family.full_name} moved to Lost`).waitFor()
  const lost = await leadOf(core, tok, lateId)
  assertEqual([lost.stage_key, lost.lost_reason], ['lost', 'Too expensive: found a cheaper group'], 'stage and reason')
  await page.waitForSelector(`[data-kanban-col="lost"] [data-kanban-card="${lateId}"]`)

  // the keyboard: Space picks a card up, the right arrow carries it on, Space drops it
  const next = cardIn(page, 'qualified').first()
  const nextId = Number(await next.getAttribute('data-kanban-card'))
  await next.focus()
  await page.keyboard.press('Space')
  await page.keyboard.press('ArrowRight')
  await page.keyboard.press('Space')
  await page.getByText(/ moved to Trial lesson$/).first().waitFor()
  assertEqual((await leadOf(core, tok, nextId)).stage_key, 'trial', 'moved one stage on by keyboard')

  // a click (no drag) opens the drawer through the address
  await page.locator(`[data-kanban-card="${nextId}"] [data-lead-card]`).click()
  await page.waitForFunction((want) => new URL(location.href).searchParams.get('lead') === String(want), nextId)
  await page.waitForSelector(`[data-lead-drawer] [data-lead-panel="${nextId}"]`)
})

test('pipeline: leadership picks an owner, the course and search narrow the cards', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  const tok = await token(page)
  const { users, courses } = await core.call('catalog.get', {}, tok)
  const agent = users.find((u) => u.role === 'agent' && u.active)
  const count = async (args) => (await core.call('leads.list', { ...args, limit: 1 }, tok)).total

  await page.goto(`${app.url}/pipeline`)
  await page.waitForSelector('[data-board] [data-kanban-card]')
  await waitForFigure(page, 'Open leads', n(await count({ stage_kind: 'open' })))

  await page.locator('[data-filter="owner"] [role="combobox"]').click()
  await page.getByRole('option', { name: agent.full_name }).click()
  await waitForFigure(page, 'Open leads', n(await count({ stage_kind: 'open', owner_id: agent.id })))
  const open = await core.call('leads.list', { stage_kind: 'open', owner_id: agent.id, limit: 400 }, tok)
  const cards = await page.$$eval('[data-kanban-card]', (els) => els.map((e) => Number(e.getAttribute('data-kanban-card'))))
  for (const l of open.items) assert(cards.includes(l.id), `open lead ${l.id} of the agent is on the board`)

  // the course filter narrows cards and figures alike
  const course = courses.find((c) => open.items.some((l) => l.course_id === c.id))
  await page.locator('[data-filter="course"] [role="combobox"]').click()
  await page.getByRole('option', { name: course.name }).click()
  const ofCourse = open.items.filter((l) => l.course_id === course.id)
  await waitForFigure(page, 'Open leads', n(ofCourse.length))
  const shownOpen = await page.$$eval('[data-kanban-col] [data-kanban-card]', (els) => els.length)
  assert(shownOpen >= ofCourse.length, 'the course’s open leads are shown')

  // search by three digits of a phone
  const target = ofCourse[0]
  const digits = target.phone.replace(/\D/g, '').slice(-4)
  await page.locator('input[data-filter="q"]').fill(digits)
  await page.waitForSelector(`[data-kanban-card="${target.id}"]`)
  const shownIds = await page.$$eval('[data-kanban-card]', (els) => els.map((e) => Number(e.getAttribute('data-kanban-card'))))
  for (const sid of shownIds) {
    const l = (await core.call('leads.get', { id: sid }, tok)).lead
    assert(l.phone.replace(/\D/g, '').includes(digits) || l.full_name.toLowerCase().includes(digits), `lead ${sid} matches ${digits}`)
  }
})
