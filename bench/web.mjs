// The web interface's weight (bytes of the build and their Brotli size) and the time from
// opening the page in headless chromium to its first screen, against the real core: the
// welcome and sign-in pages, and, signed in, the first rows of Leads, leadership's Home and
// Reports figures, the call queue and Mentra's conversations on the sample, and Leads and
// the pipeline's figures on a workspace grown to 5,000 leads; with each, the bytes of
// script the page had loaded by then.
// Usage: node bench/web.mjs --dist=DIR --core=BIN --out=FILE [--runs=N] [--only=KEY,KEY]
import { once } from 'node:events'
import { existsSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:http'
import { createRequire } from 'node:module'
import { extname, join, normalize, relative, resolve } from 'node:path'
import { constants, brotliCompressSync } from 'node:zlib'
import { startCore as startBridgeCore } from '../scripts/core-bridge.mjs'

const opts = Object.fromEntries(
  process.argv.slice(2).map((a) => {
    const [k, ...v] = a.replace(/^--/, '').split('=')
    return [k, v.join('=')]
  }),
)
const ROOT = resolve(new URL('..', import.meta.url).pathname)
const DIST = resolve(opts.dist || join(ROOT, 'dist'))
const CORE = resolve(opts.core || join(ROOT, 'build-bench', 'orrinvale-crm'))
const OUT = opts.out || 'web.json'
const RUNS = Number(opts.runs || 5)
// Measures only the named figures (and what they need), when given.
const ONLY = opts.only ? new Set(opts.only.split(',')) : null
const wanted = (key) => !ONLY || ONLY.has(key)
const CHROMIUM = '/usr/bin/chromium'
// The page always posts here; the browser context answers it from the bench's core.
const PAGE_BRIDGE = 'http://127.0.0.1:5184/call'

const TEXT = new Set(['.html', '.js', '.mjs', '.css', '.svg', '.json', '.txt', '.map'])

function files(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? files(join(dir, e.name)) : [join(dir, e.name)],
  )
}

function weight() {
  const list = files(DIST).map((f) => {
    const data = readFileSync(f)
    const br = brotliCompressSync(data, {
      params: {
        [constants.BROTLI_PARAM_QUALITY]: 11,
        [constants.BROTLI_PARAM_MODE]: TEXT.has(extname(f)) ? constants.BROTLI_MODE_TEXT : constants.BROTLI_MODE_GENERIC,
        [constants.BROTLI_PARAM_SIZE_HINT]: data.length,
      },
    })
    return { path: relative(DIST, f), bytes: data.length, brotli: br.length }
  })
  const sum = (k) => list.reduce((a, f) => a + f[k], 0)
  const largest = [...list].sort((a, b) => b.brotli - a.brotli).slice(0, 5)
  return { files: list.length, bytes: sum('bytes'), brotli: sum('brotli'), largest }
}

const startCore = () => startBridgeCore(CORE, { folderPrefix: 'crm-bench-web-', startTimeoutMs: 20_000 })

const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml',
  '.json': 'application/json', '.woff2': 'font/woff2', '.woff': 'font/woff', '.png': 'image/png',
}

// dist/ on 127.0.0.1: the exact file, else index.html, as the desktop shell answers.
async function startStatic() {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname)
    let file = normalize(join(DIST, path))
    if (!file.startsWith(DIST) || !existsSync(file) || statSync(file).isDirectory()) file = join(DIST, 'index.html')
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' })
    res.end(readFileSync(file))
  })
  server.listen(0, '127.0.0.1')
  await once(server, 'listening')
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    stop: () => {
      server.closeAllConnections?.()
      server.close()
    },
  }
}

function quantile(values, q) {
  if (!values.length) return 0
  const v = [...values].sort((a, b) => a - b)
  return v[Math.min(v.length, Math.max(1, Math.ceil(q * v.length))) - 1]
}

// Opens `path` in a fresh context RUNS times; the time of each run is the page's own
// clock (from the start of its navigation) at the first frame that shows the selector.
// With a token the context starts signed in, as a person reopening the desk does.
async function firstScreen(browser, core, app, selector, { path = '/', token = null } = {}) {
  const runs = []
  const wall = []
  const js = []
  const files = []
  const firstCall = []
  for (let i = 0; i < RUNS; i++) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 860 } })
    if (token) await context.addInitScript((t) => localStorage.setItem('orrinvale.crm.token', t), token)
    await context.route(PAGE_BRIDGE, async (route) => {
      const req = route.request()
      if (req.method() !== 'POST') return route.fulfill({ status: 204, headers: { 'Access-Control-Allow-Origin': '*' } })
      try {
        const res = await fetch(core.url + '/call', { method: 'POST', headers: { Origin: app.url }, body: req.postData() ?? '' })
        await route.fulfill({ status: res.status, headers: { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' }, body: await res.text() })
      } catch {
        await route.abort('connectionrefused')
      }
    })
    const page = await context.newPage()
    const t0 = performance.now()
    await page.goto(app.url + path, { waitUntil: 'commit' })
    // With the time, the scripts the page had loaded by then (their bytes as served,
    // uncompressed) and when it first asked the core.
    const shown = await page.waitForFunction(
      ({ sel, bridge }) => {
        const el = document.querySelector(sel)
        if (!el || el.getBoundingClientRect().height <= 0) return false
        const at = performance.now()
        const loaded = performance.getEntriesByType('resource')
        const scripts = loaded.filter((r) => /\.m?js$/.test(new URL(r.name).pathname))
        const calls = loaded.filter((r) => r.name === bridge).map((r) => r.startTime)
        return {
          at,
          js: scripts.reduce((a, r) => a + r.decodedBodySize, 0),
          files: scripts.length,
          first_call: calls.length ? Math.min(...calls) : null,
        }
      },
      { sel: selector, bridge: PAGE_BRIDGE },
      { polling: 'raf', timeout: 30_000 },
    )
    wall.push(performance.now() - t0)
    const seen = await shown.jsonValue()
    runs.push(seen.at)
    js.push(seen.js)
    files.push(seen.files)
    if (seen.first_call != null) firstCall.push(seen.first_call)
    await context.close()
  }
  return {
    selector, path, runs_ms: runs, p50_ms: quantile(runs, 0.5), p95_ms: quantile(runs, 0.95), max_ms: Math.max(...runs),
    wall_p50_ms: quantile(wall, 0.5),
    js_bytes: Math.max(...js), js_files: Math.max(...files),
    first_call_p50_ms: firstCall.length ? quantile(firstCall, 0.5) : null,
  }
}

// The first row of the Leads register, and the pipeline's figures once they hold values.
const LEADS_ROWS = '[data-row-key]'
const PIPELINE_FIGURES = '[data-pipeline-figures] .ui-kpi-value'
// Leadership's Home and Reports, both from reports.overview, once their figures hold values.
const OVERVIEW_FIGURES = '[data-overview-kpis] .ui-kpi-value'
const REPORTS_FUNNEL = '[data-section-funnel] .ui-kpi-value'
// The call queue's first row, and Mentra's list of conversations once it has answered.
const CALLS_ROWS = '[data-queue] [data-queue-lead]'
const MENTRA_LIST = '[data-mentra-list] :is([data-conversation], [data-list-empty])'

async function signedIn(core) {
  const accounts = await core.call('auth.accounts')
  const admin = accounts.find((a) => a.role === 'admin')
  return (await core.call('auth.login', { username: admin.username, password: admin.password })).token
}

// Grows the workspace to `target` leads through the register's own import, in batches.
async function growLeads(core, token, target) {
  let have = (await core.call('leads.list', { limit: 1 }, token)).total
  for (let n = 0; have < target; ) {
    const rows = []
    for (; rows.length < 500 && have + rows.length < target; n++) {
      rows.push({ full_name: `Bench Family ${n}`, phone: `+99877${String(1000000 + n).slice(-7)}`, value: 400000 + (n % 7) * 50000 })
    }
    const { created } = await core.call('leads.import', { rows }, token)
    if (!created) throw new Error('leads.import added nothing')
    have += created
  }
  return have
}

const result = {}
try {
  if (!existsSync(join(DIST, 'index.html'))) throw new Error(`no web build in ${DIST} (npm run build -w web)`)
  result.weight = weight()
  const require = createRequire(join(ROOT, 'web', 'package.json'))
  const { chromium } = require('playwright-core')
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  })
  const app = await startStatic()
  const core = await startCore()
  try {
    if (wanted('welcome')) result.welcome = await firstScreen(browser, core, app, '[data-welcome]')
    await core.call('workspace.start_sample')
    if (wanted('sign_in')) result.sign_in = await firstScreen(browser, core, app, '[data-sign-in]')
    const token = await signedIn(core)
    // The sample's families stop writing in, so that every screen is timed on the same rows.
    await core.call('settings.set', { patch: { demo_activity: false } }, token)
    if (wanted('leads_rows')) result.leads_rows = await firstScreen(browser, core, app, LEADS_ROWS, { path: '/leads', token })
    if (wanted('home_overview')) result.home_overview = await firstScreen(browser, core, app, OVERVIEW_FIGURES, { path: '/', token })
    if (wanted('reports_funnel')) result.reports_funnel = await firstScreen(browser, core, app, REPORTS_FUNNEL, { path: '/reports', token })
    if (wanted('calls_rows')) result.calls_rows = await firstScreen(browser, core, app, CALLS_ROWS, { path: '/calls', token })
    if (wanted('mentra_list')) result.mentra_list = await firstScreen(browser, core, app, MENTRA_LIST, { path: '/mentra', token })
    if (wanted('leads_rows_5000') || wanted('pipeline_figures_5000')) {
      result.leads_at = await growLeads(core, token, 5000)
      if (wanted('leads_rows_5000')) result.leads_rows_5000 = await firstScreen(browser, core, app, LEADS_ROWS, { path: '/leads', token })
      if (wanted('pipeline_figures_5000')) {
        result.pipeline_figures_5000 = await firstScreen(browser, core, app, PIPELINE_FIGURES, { path: '/pipeline', token })
      }
    }
  } finally {
    await browser.close()
    await core.stop()
    app.stop()
  }
} catch (e) {
  result.error = String(e?.message ?? e)
  console.error(`bench: ${result.error}`)
}
writeFileSync(OUT, JSON.stringify(result, null, 2) + '\n')
console.error(`bench: wrote ${OUT}`)
process.exit(result.error ? 1 : 0)
