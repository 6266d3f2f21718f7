// The small text on pipeline cards, enrolled and lost ones included, keeps the 4.5:1
// contrast that text needs, in the light and the dark theme.
import { assert, signInSample, test } from '../harness.mjs'

// Runs in the page: every text of the cards with its contrast against what it stands on,
// after the card's own opacity blends both with the column behind it.
function cardContrasts() {
  const rgba = (s) => {
    const m = s.match(/rgba?\(([^)]+)\)/)
    if (!m) return [0, 0, 0, 0]
    const p = m[1].split(/[ ,/]+/).filter(Boolean).map(Number)
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1]
  }
  const over = (top, under) => {
    const a = top[3]
    return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1)
  }
  const lum = (c) => {
    const [r, g, b] = c.slice(0, 3).map((v) => {
      v /= 255
      return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4
    })
    return 0.2126 * r + 0.7152 * g + 0.0722 * b
  }
  const ratio = (a, b) => {
    const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p)
    return (x + 0.05) / (y + 0.05)
  }
  // the colour painted under an element, from the page down to it, and the opacity it gets
  const paint = (el) => {
    const chain = []
    for (let e = el; e; e = e.parentElement) chain.unshift(e)
    let bg = [255, 255, 255, 1]
    let behind = bg
    let opacity = 1
    for (const e of chain) {
      const cs = getComputedStyle(e)
      const o = Number(cs.opacity)
      if (o < 1 && opacity === 1) behind = bg
      opacity *= o
      const own = rgba(cs.backgroundColor)
      if (own[3] > 0) bg = over(own, bg)
    }
    return { bg, behind, opacity }
  }
  const out = []
  for (const el of document.querySelectorAll('[data-kanban-card] *')) {
    const text = [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent.trim()).join('')
    // initials on an avatar are a picture of the name, which stands beside them
    if (!text || el.getBoundingClientRect().height === 0 || el.closest('[aria-hidden="true"]')) continue
    const { bg, behind, opacity } = paint(el)
    const fg = over(rgba(getComputedStyle(el).color), bg)
    const seenFg = over([...fg.slice(0, 3), opacity], behind)
    const seenBg = over([...bg.slice(0, 3), opacity], behind)
    out.push({ text, col: el.closest('[data-kanban-col]').getAttribute('data-kanban-col'), ratio: ratio(seenFg, seenBg) })
  }
  return out
}

test('pipeline: the text on every card, enrolled and lost too, keeps 4.5:1 in both themes', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  const low = []
  for (const theme of ['light', 'dark']) {
    await page.goto(`${app.url}/pipeline?theme=${theme}`)
    await page.waitForSelector('[data-kanban-col="lost"] [data-kanban-card]')
    await page.waitForSelector('[data-kanban-col="enrolled"] [data-kanban-card]')
    const all = await page.evaluate(cardContrasts)
    assert(all.some((c) => c.col === 'lost') && all.some((c) => c.col === 'enrolled'), `texts of the end columns were measured (${theme})`)
    const seen = new Set()
    for (const c of all) {
      const key = `${theme} ${c.col}`
      if (c.ratio < 4.5 && !seen.has(key)) {
        seen.add(key)
        low.push(`${key}: “${c.text}” ${c.ratio.toFixed(2)}:1`)
      }
    }
  }
  assert(low.length === 0, `text under 4.5:1 on pipeline cards: ${low.join('; ')}`)
})
