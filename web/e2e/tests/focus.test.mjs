// Where the keyboard focus is stays visible and goes back where it came from: the main
// scroller and a table row show a 2 px ring; a cancelled "Why was … lost?" gives the focus
// back to the card; the bulk bar dims with the page under the delete confirmation.
import { assert, assertEqual, eventually, signInSample, test } from '../harness.mjs'

/** The focused element's ring: a visible outline of at least 2 px. */
function focusRing(page) {
  return page.evaluate(() => {
    const el = document.activeElement
    const cs = el && getComputedStyle(el)
    return {
      id: el?.id || el?.getAttribute('data-row-key') || el?.tagName,
      ring: !!cs && cs.outlineStyle !== 'none' && Number.parseFloat(cs.outlineWidth) >= 2,
    }
  })
}

test('focus: the main scroller and a table row show a ring, and the bulk bar dims under a confirmation', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  await page.goto(`${app.url}/leads`)
  await page.waitForSelector('[data-row-key]')

  // Tab from the top of the page until the main scroller holds the focus
  await page.locator('body').click({ position: { x: 1, y: 1 } })
  let reached = false
  for (let i = 0; i < 80 && !reached; i++) {
    await page.keyboard.press('Tab')
    reached = await page.evaluate(() => document.activeElement?.id === 'content')
  }
  assert(reached, 'the main scroller is a tab stop')
  assertEqual(await focusRing(page), { id: 'content', ring: true }, 'the main scroller shows its focus')

  // a row reached by the keyboard
  const first = page.locator('tr[data-row-key]').first()
  const second = page.locator('tr[data-row-key]').nth(1)
  await first.focus()
  await page.keyboard.press('ArrowDown')
  assertEqual(await focusRing(page), { id: await second.getAttribute('data-row-key'), ring: true }, 'the focused row shows its focus')

  // two rows selected, then Delete: the confirmation's overlay covers the bulk bar too
  for (const row of [first, second]) await row.locator('[role="checkbox"], input[type="checkbox"]').first().click()
  await page.locator('[data-bulk="delete"]').click()
  await page.locator('[data-confirm]').waitFor()
  const covered = await page.evaluate(() => {
    const bar = document.querySelector('.ui-bulk').getBoundingClientRect()
    const top = document.elementFromPoint(bar.left + bar.width / 2, bar.top + bar.height / 2)
    return !top?.closest('.ui-bulk')
  })
  assert(covered, 'the bulk bar stays bright above the confirmation’s overlay')
  await page.locator('[data-confirm-cancel]').click()
})

test('focus: cancelling "Why was … lost?" gives the focus back to the card', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  await page.goto(`${app.url}/pipeline`)
  const card = page.locator('[data-kanban-col="negotiation"] [data-kanban-card]').first()
  await card.waitFor()
  const id = await card.getAttribute('data-kanban-card')
  const cols = await page.locator('[data-kanban-col]').evaluateAll((cs) => cs.map((c) => c.getAttribute('data-kanban-col')))
  await card.focus()
  await page.keyboard.press('Space')
  for (let i = cols.indexOf('negotiation'); i < cols.indexOf('lost'); i++) await page.keyboard.press('ArrowRight')
  await page.keyboard.press('Space')
  const dialog = page.locator('[data-confirm]')
  await dialog.waitFor()
  await page.keyboard.press('Escape')
  await dialog.waitFor({ state: 'detached' })
  const focusedNow = () => page.evaluate(() => {
    const el = document.activeElement
    return [el?.getAttribute('data-kanban-card') ?? el?.tagName, el?.closest('[data-kanban-col]')?.getAttribute('data-kanban-col') ?? null]
  })
  let focused = null
  await eventually(async () => JSON.stringify(focused = await focusedNow()) === JSON.stringify([id, 'negotiation']), 'the focus back on the card').catch(() => {})
  assertEqual(focused, [id, 'negotiation'], 'the focus is back on the card, in its own column')
})
