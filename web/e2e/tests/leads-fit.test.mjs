// At 1440 by 900 the leads register shows every default column without a sideways
// scroll, no cell cuts what it shows, and every row has the same height, in each language.
import { assert, drawn, signInSample, test } from '../harness.mjs'

test('leads: the register fits 1440 px with whole cells and even rows, in every language', async ({ page, app, core }) => {
  await page.setViewportSize({ width: 1440, height: 900 })
  await signInSample(page, app, core, 'admin')
  const faults = []
  for (const lang of ['uz', 'ru', 'en']) {
    await page.goto(`${app.url}/leads?lang=${lang}&page_size=100`)
    await page.waitForSelector('tr[data-row-key]')
    await drawn(page)
    const m = await page.evaluate(() => {
      const table = document.querySelector('table.ui-dt-table')
      const heads = [...table.querySelectorAll('thead th')].map((th) => th.textContent.trim())
      const rows = [...table.querySelectorAll('tbody tr[data-row-key]')]
      const clipped = (el) => [el, ...el.querySelectorAll('*')].some((e) => e.scrollWidth > e.clientWidth + 1 && e.clientWidth > 0)
      const cut = new Set()
      table.querySelectorAll('thead th').forEach((th, i) => clipped(th) && cut.add(`the heading ${heads[i]}`))
      for (const tr of rows) {
        ;[...tr.children].forEach((td, i) => {
          // the lead's own cell shortens a long subtitle by design; every other cell shows all it holds
          if (i > 1 && clipped(td)) cut.add(heads[i])
        })
      }
      const heights = new Set(rows.map((r) => Math.round(r.getBoundingClientRect().height)))
      return { overflow: table.scrollWidth - table.parentElement.clientWidth, cut: [...cut], heights: [...heights] }
    })
    if (m.overflow > 0) faults.push(`${lang}: the table is ${m.overflow} px wider than its place`)
    if (m.cut.length) faults.push(`${lang}: cut cells in ${m.cut.join(', ')}`)
    if (m.heights.length > 1) faults.push(`${lang}: rows of ${m.heights.join(' and ')} px`)
  }
  assert(faults.length === 0, `the register at 1440 px: ${faults.join('; ')}`)
})
