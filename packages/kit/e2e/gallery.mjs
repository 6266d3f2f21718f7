// Builds the kit gallery, serves it on 127.0.0.1 and checks it in Debian's chromium:
// light, dark and phone screenshots, token colours, the dialog's focus trap, and more.
import { build } from 'vite'
import { chromium } from 'playwright-core'
import { createServer } from 'node:http'
import { mkdtemp, mkdir, readFile, rm, stat } from 'node:fs/promises'
import { existsSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { extname, join, normalize, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = fileURLToPath(new URL('.', import.meta.url))
const kit = resolve(here, '..')
const outShots = join(here, 'out')
const CHROMIUM = '/usr/bin/chromium'

const results = []
async function check(name, fn) {
  try {
    await fn()
    results.push([name, true])
    console.log(`ok   ${name}`)
  } catch (e) {
    results.push([name, false])
    console.log(`FAIL ${name}\n     ${String(e && e.stack ? e.stack : e).split('\n').slice(0, 4).join('\n     ')}`)
  }
}
function assert(cond, msg) {
  if (!cond) throw new Error(msg)
}
function eq(a, b, msg) {
  if (JSON.stringify(a) !== JSON.stringify(b)) throw new Error(`${msg}: got ${JSON.stringify(a)}, want ${JSON.stringify(b)}`)
}

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.svg': 'image/svg+xml', '.json': 'application/json' }
function serve(dir) {
  const server = createServer(async (req, res) => {
    try {
      const path = decodeURIComponent(new URL(req.url, 'http://x').pathname)
      let file = normalize(join(dir, path))
      if (!file.startsWith(dir)) throw new Error('outside')
      if (!existsSync(file) || (await stat(file)).isDirectory()) file = join(dir, 'index.html')
      const body = await readFile(file)
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' })
      res.end(body)
    } catch {
      res.writeHead(404)
      res.end()
    }
  })
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)))
}

const hex = (h) => {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(h)
  return `rgb(${parseInt(m[1], 16)}, ${parseInt(m[2], 16)}, ${parseInt(m[3], 16)})`
}

let server
let browser
let dist
let profile
let exitCode = 0
try {
  if (!existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is missing (apt-get install chromium)`)
  dist = await mkdtemp(join(tmpdir(), 'kit-gallery-'))
  profile = await mkdtemp(join(tmpdir(), 'kit-chromium-'))
  await mkdir(outShots, { recursive: true })
  await build({ configFile: join(kit, 'gallery/vite.config.ts'), build: { outDir: dist }, logLevel: 'error' })
  server = await serve(dist)
  const base = `http://127.0.0.1:${server.address().port}`

  // a fresh profile folder of its own (playwright takes it as the persistent context's folder)
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1280, height: 900 },
    deviceScaleFactor: 1,
    reducedMotion: 'reduce',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  })

  const errors = []
  async function open(query, viewport, scheme = 'light') {
    const page = await browser.newPage()
    await page.setViewportSize(viewport)
    await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' })
    page.on('pageerror', (e) => errors.push(String(e)))
    page.on('console', (m) => m.type() === 'error' && errors.push(m.text()))
    // every check starts from nothing saved
    await page.goto(`${base}/`)
    await page.evaluate(() => localStorage.clear())
    await page.goto(`${base}/${query}`)
    await page.waitForFunction(() => window.__galleryReady === true)
    await page.evaluate(() => document.fonts.ready)
    // charts load as their own piece (all at once), then draw into their canvas
    await page.waitForFunction(() => {
      const charts = [...document.querySelectorAll('.ui-chart')]
      return charts.length > 0 && charts.every((c) => c.querySelector('canvas'))
    })
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))))
    return { ctx: page, page }
  }
  // colours are read once the transitions a theme change starts have run out
  const colours = async (page) => {
    await page.waitForFunction(() => document.getAnimations().every((a) => !(a instanceof CSSTransition) || a.playState !== 'running'))
    return page.evaluate(() => {
      const cs = (sel, prop) => getComputedStyle(document.querySelector(sel))[prop]
      return {
        theme: document.documentElement.dataset.theme,
        brand: document.documentElement.dataset.brand,
        canvas: cs('body', 'backgroundColor'),
        text: cs('body', 'color'),
        primary: cs('[data-primary-button]', 'backgroundColor'),
        surface: cs('.ui-card', 'backgroundColor'),
      }
    })
  }

  await check('light theme: the page is drawn with the ember light tokens', async () => {
    const { ctx, page } = await open('', { width: 1280, height: 900 })
    eq(await colours(page), {
      theme: 'light',
      brand: 'ember',
      canvas: hex('#f7f3ec'),
      text: hex('#201e1d'),
      primary: hex('#a85a27'),
      surface: hex('#fffdfa'),
    }, 'computed colours')
    const fonts = await page.evaluate(() => ({
      sans: document.fonts.check('14px "Figtree Variable"'),
      display: document.fonts.check('24px "Fraunces Variable"'),
      family: getComputedStyle(document.body).fontFamily,
    }))
    assert(fonts.sans && fonts.display, `web fonts not loaded: ${JSON.stringify(fonts)}`)
    assert(fonts.family.startsWith('"Figtree Variable"'), `body font ${fonts.family}`)
    const canvases = await page.$$eval('.ui-chart canvas', (cs) => cs.filter((c) => c.width > 100 && c.height > 100).length)
    assert(canvases >= 3, `only ${canvases} charts drawn`)
    await page.screenshot({ path: join(outShots, 'gallery-light.png'), fullPage: true })
    await ctx.close()
  })

  await check('dark theme: the same page resolves every token to the dark palette', async () => {
    const { ctx, page } = await open('?theme=dark', { width: 1280, height: 900 })
    eq(await colours(page), {
      theme: 'dark',
      brand: 'ember',
      canvas: hex('#141210'),
      text: hex('#f3ece1'),
      primary: hex('#e08a52'),
      surface: hex('#1c1916'),
    }, 'computed colours')
    const meta = await page.$eval('meta[name="theme-color"]', (m) => m.content)
    eq(meta, '#141210', 'theme-color meta')
    await page.screenshot({ path: join(outShots, 'gallery-dark.png'), fullPage: true })
    await ctx.close()
  })

  await check('leaf dark never mixes palettes, and the theme button switches and saves', async () => {
    const { ctx, page } = await open('', { width: 1280, height: 900 })
    await page.evaluate(() => localStorage.setItem('orrinvale.brand', '"leaf"'))
    await page.reload()
    await page.waitForFunction(() => window.__galleryReady === true)
    eq((await colours(page)).primary, hex('#2c6a49'), 'leaf light primary')
    await page.focus('[data-theme-toggle]')
    await page.keyboard.press('Enter')
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark')
    eq(await colours(page), {
      theme: 'dark',
      brand: 'leaf',
      canvas: hex('#111511'),
      text: hex('#edf0e5'),
      primary: hex('#86c79e'),
      surface: hex('#181d18'),
    }, 'leaf dark colours')
    eq(await page.evaluate(() => localStorage.getItem('orrinvale.theme')), '"dark"', 'saved theme')
    await ctx.close()
  })

  await check('the dialog opens, takes the focus, traps Tab and gives the focus back on Escape', async () => {
    const { ctx, page } = await open('', { width: 1280, height: 900 })
    await page.focus('[data-open-dialog]')
    await page.keyboard.press('Enter')
    await page.waitForSelector('[role="dialog"]')
    const first = await page.evaluate(() => document.activeElement?.matches('[data-dialog-first]') ?? false)
    assert(first, 'the first input of the body did not take the focus')
    const describedBy = await page.$eval('[role="dialog"]', (d) => d.getAttribute('aria-describedby'))
    assert(describedBy, 'a dialog with a description is described by it')
    for (let i = 0; i < 14; i++) {
      await page.keyboard.press('Tab')
      const inside = await page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]'))
      assert(inside, `focus left the dialog after ${i + 1} Tab presses`)
    }
    await page.screenshot({ path: join(outShots, 'gallery-dialog.png') })
    await page.keyboard.press('Escape')
    await page.waitForSelector('[role="dialog"]', { state: 'detached' })
    const back = await page.evaluate(() => document.activeElement?.matches('[data-open-dialog]') ?? false)
    assert(back, 'focus did not return to the trigger')
    await ctx.close()
  })

  await check('the menu opens from the keyboard and moves with the arrow keys', async () => {
    const { ctx, page } = await open('', { width: 1280, height: 900 })
    await page.focus('[data-open-menu]')
    await page.keyboard.press('ArrowDown')
    await page.waitForSelector('[role="menu"]')
    await page.keyboard.press('ArrowDown')
    const label = await page.evaluate(() => document.activeElement?.textContent?.trim())
    assert(label && label.startsWith('Call now'), `highlighted item: ${label}`)
    await page.keyboard.press('Escape')
    await page.waitForSelector('[role="menu"]', { state: 'detached' })
    await ctx.close()
  })

  await check('the date picker is worked from the keyboard and gives the focus back', async () => {
    const { ctx, page } = await open('', { width: 1280, height: 900 })
    const trigger = page.locator('.ui-datepick').first()
    await trigger.focus()
    await page.keyboard.press('Enter')
    await page.waitForSelector('.ui-cal')
    await page.waitForFunction(() => document.activeElement?.getAttribute('data-day') === '2026-12-08')
    await page.keyboard.press('ArrowRight')
    await page.keyboard.press('ArrowDown')
    eq(await page.evaluate(() => document.activeElement?.getAttribute('data-day')), '2026-12-16', 'focused day')
    await page.keyboard.press('Enter')
    await page.waitForSelector('.ui-cal', { state: 'detached' })
    eq((await trigger.innerText()).trim(), '16 Dec 2026', 'shown value')
    eq(await trigger.evaluate((el) => el === document.activeElement), true, 'focus back on the trigger')
    await ctx.close()
  })

  await check('the select box opens from the keyboard and picks by typing', async () => {
    const { ctx, page } = await open('', { width: 1280, height: 900 })
    const trigger = page.locator('.ui-select').first()
    await trigger.focus()
    await page.keyboard.press('ArrowDown')
    await page.waitForSelector('[role="listbox"]')
    await page.keyboard.type('Math')
    await page.keyboard.press('Enter')
    await page.waitForSelector('[role="listbox"]', { state: 'detached' })
    eq((await trigger.innerText()).trim(), 'Mathematics', 'chosen option')
    await ctx.close()
  })

  await check('a chart card downloads its chart as PNG and its data as CSV', async () => {
    const { ctx, page } = await open('', { width: 1280, height: 900 })
    const card = page.locator('section.ui-chartcard', { hasText: 'Enquiries by day' })
    const fetchDownload = async (label) => {
      await card.locator('button[aria-label="Chart actions"]').click()
      const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('menuitem', { name: label }).click()])
      const path = await download.path()
      return { name: download.suggestedFilename(), bytes: await readFile(path) }
    }
    const png = await fetchDownload('Download PNG')
    eq(png.name, 'Enquiries by day.png', 'PNG file name')
    eq([...png.bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], 'PNG signature')
    // drawn at twice the pixel ratio: the width in the IHDR chunk
    const width = png.bytes.readUInt32BE(16)
    const shown = await card.locator('.ui-chart').evaluate((el) => el.clientWidth)
    eq(width, shown * 2, 'PNG width')
    const csv = await fetchDownload('Download CSV')
    eq(csv.name, 'Enquiries by day.csv', 'CSV file name')
    const text = csv.bytes.toString('utf8')
    eq(text.split('\r\n').slice(0, 2), ['\ufeffDay,Enquiries', '2026-11-30,21'], 'CSV start')
    assert(text.endsWith('\r\n'), 'CSV ends with CR LF')
    await ctx.close()
  })

  await check('a kanban card dragged with the mouse lands in the other column', async () => {
    const { ctx, page } = await open('', { width: 1280, height: 900 })
    const colKeys = (col) =>
      page.$$eval(`[data-kanban-col="${col}"] [data-kanban-card]`, (cs) => cs.map((c) => c.dataset.kanbanCard))
    const before = await colKeys('contacted')
    const card = page.locator('[data-kanban-col="new"] [data-kanban-card]').first()
    const key = await card.getAttribute('data-kanban-card')
    await card.scrollIntoViewIfNeeded()
    const from = await card.boundingBox()
    const to = await page.locator('[data-kanban-col="contacted"] [data-kanban-card]').last().boundingBox()
    await page.mouse.move(from.x + 40, from.y + 20)
    await page.mouse.down()
    for (let i = 1; i <= 8; i++) await page.mouse.move(from.x + 40 + ((to.x - from.x) * i) / 8, from.y + 20 + ((to.y + to.height - from.y) * i) / 8)
    await page.mouse.up()
    const want = JSON.stringify([...before, key])
    await page.waitForFunction((want) => JSON.stringify([...document.querySelectorAll('[data-kanban-col="contacted"] [data-kanban-card]')].map((c) => c.getAttribute('data-kanban-card'))) === want, want, { timeout: 5000 }).catch(() => {})
    eq(await colKeys('contacted'), [...before, key], 'cards of the target column')
    eq(await page.$$eval('.ui-kanban-ghost', (g) => g.length), 0, 'drag image left behind')
    await ctx.close()
  })

  await check('a chart tooltip shows record text as text, never as markup', async () => {
    const { ctx, page } = await open('?xss=1', { width: 1280, height: 900 })
    const box = await page.$eval('.ui-chart', (el) => {
      el.scrollIntoView({ block: 'center' })
      const r = el.getBoundingClientRect()
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 }
    })
    await page.mouse.move(box.x, box.y)
    await page.mouse.move(box.x + 6, box.y + 2)
    await page.waitForFunction(() => [...document.querySelectorAll('div')].some((d) => d.textContent?.includes('onerror=')), null, { timeout: 5000 })
    const state = await page.evaluate(() => ({
      xss: window.__xss ?? null,
      img: document.querySelectorAll('img[src="x"]').length,
    }))
    eq(state, { xss: null, img: 0 }, 'markup from a series name ran')
    await ctx.close()
  })

  await check('phone width: one column, dialogs become bottom sheets, tables become cards', async () => {
    const { ctx, page } = await open('', { width: 390, height: 844 })
    const wide = await page.evaluate(() => document.documentElement.scrollWidth)
    assert(wide <= 390, `the page is ${wide}px wide at a 390px window`)
    const cards = await page.$$eval('.ui-dt-card', (c) => c.length)
    assert(cards > 0, 'the table did not switch to cards')
    await page.screenshot({ path: join(outShots, 'gallery-phone.png'), fullPage: true })
    await page.click('[data-open-dialog]')
    await page.waitForSelector('.ui-sheet[role="dialog"]')
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'))
    await page.screenshot({ path: join(outShots, 'gallery-phone-sheet.png') })
    await ctx.close()
  })

  await check('dark phone screenshot', async () => {
    const { ctx, page } = await open('?theme=dark', { width: 390, height: 844 })
    eq((await colours(page)).canvas, hex('#141210'), 'dark canvas')
    await page.screenshot({ path: join(outShots, 'gallery-phone-dark.png'), fullPage: true })
    await ctx.close()
  })

  await check('no page errors or console errors', async () => {
    eq(errors, [], 'errors')
  })
} catch (e) {
  console.log(`FAIL set-up\n     ${e && e.stack ? e.stack : e}`)
  results.push(['set-up', false])
} finally {
  await browser?.close().catch(() => {})
  await new Promise((ok) => (server ? server.close(ok) : ok()))
  if (dist) await rm(dist, { recursive: true, force: true })
  if (profile) await rm(profile, { recursive: true, force: true })
}

const passed = results.filter(([, ok]) => ok).length
const failed = results.length - passed
if (failed) exitCode = 1
console.log(`${passed} passed, ${failed} failed`)
process.exit(exitCode)
