// The browser-test harness: a fresh core per test (own port, own temp data folder),
// one static server for dist/, one headless chromium, and the page's bridge calls
// forwarded to the test's core. See README.md beside this file.

import { once } from 'node:events'
import { createReadStream, existsSync, statSync } from 'node:fs'
import { createServer } from 'node:http'
import { extname, join, normalize, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { startCore as startBridgeCore } from '../../scripts/core-bridge.mjs'

export const ROOT = resolve(fileURLToPath(new URL('../..', import.meta.url)))
export const DIST = join(ROOT, 'dist')
export const CORE_BIN = process.env.ORRINVALE_CRM_BIN || join(ROOT, 'build', 'orrinvale-crm')
export const CHROMIUM = '/usr/bin/chromium'
/** The address the page always posts to; the harness answers it from the test's core. */
export const PAGE_BRIDGE = 'http://127.0.0.1:5184/call'

const registered = []

/**
 * Registers a browser test: test(name, async ({ page, core, app, context }) => {...}).
 * `{ phone: true }` gives it a 390 by 844 touch screen, where `locator.tap` taps.
 */
export function test(name, fn, options = {}) {
  registered.push({ name, fn, timeout: options.timeout ?? 60_000, phone: options.phone === true })
}

export const PHONE = { width: 390, height: 844 }

/** The browser context a test runs in: the desk's window, or a touch phone. */
export function contextOptions(t) {
  return t.phone
    ? { viewport: PHONE, hasTouch: true, isMobile: true, locale: 'en-US' }
    : { viewport: { width: 1280, height: 860 }, locale: 'en-US' }
}

/** Whether the element's centre is on screen, above the tab bar and the element's own there. */
export async function pressable(locator) {
  return locator.evaluate((el) => {
    const r = el.getBoundingClientRect()
    const x = r.left + r.width / 2
    const y = r.top + r.height / 2
    const bar = document.querySelector('[data-tab-bar]')?.getBoundingClientRect()
    const limit = bar ? bar.top : window.innerHeight
    const hit = document.elementFromPoint(x, y)
    return r.width > 0 && y > 0 && r.bottom <= limit + 0.5 && x > 0 && x < window.innerWidth && !!hit && el.contains(hit)
  })
}

export function registeredTests() {
  return registered
}

export class AssertionError extends Error {}

export function assert(condition, message) {
  if (!condition) throw new AssertionError(message)
}

export function assertEqual(actual, expected, message) {
  const a = JSON.stringify(actual)
  const e = JSON.stringify(expected)
  if (a !== e) throw new AssertionError(`${message}: expected ${e}, got ${a}`)
}

export { freePort } from '../../scripts/core-bridge.mjs'

/** Starts the core with --bridge on a free port and a fresh data folder. */
export function startCore() {
  return startBridgeCore(CORE_BIN, { folderPrefix: 'orrinvale-e2e-' })
}

const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml',
  '.json': 'application/json', '.woff2': 'font/woff2', '.png': 'image/png',
}

/** Serves dist/ on 127.0.0.1 the way the shell does: exact file, else index.html. */
export async function startStatic(root = DIST) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname)
    let file = normalize(join(root, path))
    if (!file.startsWith(root) || !existsSync(file) || statSync(file).isDirectory()) file = join(root, 'index.html')
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' })
    createReadStream(file).pipe(res)
  })
  server.listen(0, '127.0.0.1')
  await once(server, 'listening')
  const url = `http://127.0.0.1:${server.address().port}`
  return {
    url,
    stop: async () => {
      server.closeAllConnections?.()
      server.close()
    },
  }
}

export const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
]

/** Bridge calls of a context sent and not yet answered, for settle(). */
const bridgeInFlight = new WeakMap()

/** Sends the page's bridge calls to this test's core, with the page's own origin. */
export async function forwardBridge(context, core, appUrl) {
  await context.route(PAGE_BRIDGE, async (route) => {
    const req = route.request()
    if (req.method() !== 'POST') return route.fulfill({ status: 204, headers: { 'Access-Control-Allow-Origin': '*' } })
    bridgeInFlight.set(context, (bridgeInFlight.get(context) ?? 0) + 1)
    try {
      const res = await fetch(`${core.url}/call`, {
        method: 'POST',
        headers: { 'Content-Type': 'text/plain', Origin: appUrl },
        body: req.postData() ?? '',
      })
      await route.fulfill({
        status: res.status,
        headers: { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': res.headers.get('access-control-allow-origin') ?? '*' },
        body: await res.text(),
      })
    } catch {
      await route.abort('connectionrefused')
    } finally {
      bridgeInFlight.set(context, bridgeInFlight.get(context) - 1)
    }
  })
}

// ---- helpers for the tests -------------------------------------------------

/** Holds the page's calls of `op` unanswered until the returned function is called. */
export async function holdCalls(page, op) {
  let release = () => {}
  const held = new Promise((resolve) => (release = resolve))
  await page.route(PAGE_BRIDGE, async (route) => {
    if (JSON.parse(route.request().postData() ?? '{}').op === op) await held
    await route.fallback()
  })
  return release
}

/** Fills the workspace with the sample centre through the core (no page involved). */
export async function startSample(core) {
  return core.call('workspace.start_sample', {})
}

/** The sample accounts as the sign-in page offers them. */
export async function sampleAccounts(core) {
  return core.call('auth.accounts', {})
}

/** The first sample account with the given role ("admin" or "agent"). */
export async function sampleAccount(core, role) {
  const list = await sampleAccounts(core)
  const found = list.find((a) => a.role === role)
  assert(found, `the sample has no ${role} account`)
  return found
}

/** Signs in on the sign-in page by typing, and waits for the frame. */
// Whether a sample lead can be written to on a channel. The sample may hold an SMS from a
// family that gave no consent to SMS, and then nothing goes back that way.
export async function canWriteTo(core, token, leadId, channel) {
  const { lead } = await core.call('leads.get', { id: leadId }, token)
  if (channel === 'app') return !!lead.app_installed
  if (lead.do_not_contact) return false
  return channel === 'sms' ? !!(lead.phone && lead.consent_sms) : !!(lead.email && lead.consent_email)
}

export async function signInByForm(page, app, username, password, next = '') {
  await page.goto(`${app.url}/sign-in${next ? `?next=${encodeURIComponent(next)}` : ''}`)
  await page.locator('[data-field="username"] input, input[data-field="username"]').first().fill(username)
  await page.locator('[data-field="password"] input, input[data-field="password"]').first().fill(password)
  await page.locator('[data-submit]').click()
  await page.waitForSelector('[data-page-frame]')
}

/** Starts the sample and signs in as one of its people through the page; returns the account. */
export async function signInSample(page, app, core, role = 'agent') {
  await startSample(core)
  const account = await sampleAccount(core, role)
  await signInByForm(page, app, account.username, account.password)
  return account
}

// ---- waiting for a state, never for a time ------------------------------------

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

/**
 * Polls `probe` (sync or async) until it answers a truthy value and answers that value; fails
 * with `what` once `timeout` ms have passed. For states the page does not show (a stored row,
 * a request the stand-in received): a slow machine makes it slower, never wrong.
 */
export async function eventually(probe, what, timeout = 10_000) {
  const deadline = Date.now() + timeout
  let last
  for (;;) {
    last = await probe()
    if (last) return last
    if (Date.now() >= deadline) throw new AssertionError(`${what}: not within ${timeout / 1000} s (last ${JSON.stringify(last)})`)
    await pause(50)
  }
}

/** Answers what `promise` resolves to, or fails with `what` once `timeout` ms have passed. */
export async function within(promise, what, timeout = 10_000) {
  let timer
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new AssertionError(`${what}: not within ${timeout / 1000} s`)), timeout)
  })
  try {
    return await Promise.race([promise, late])
  } finally {
    clearTimeout(timer)
  }
}

/** Waits until the page's address path (and query, when given) is the expected one. */
export async function waitForPath(page, expected, timeout = 10_000) {
  let last = ''
  const here = () => {
    const u = new URL(page.url())
    last = u.pathname + u.search
    return last === expected || u.pathname === expected ? last : ''
  }
  try {
    return await eventually(here, `the address ${expected}`, timeout)
  } catch {
    throw new AssertionError(`expected the address ${expected}, still at ${last}`)
  }
}

/**
 * Lets the page finish what the last step set going inside it: its queued tasks, two frames
 * (a re-render, a route change) and the bridge calls it has sent. Then a state that did not
 * come (nothing sent, still on the same address) will not come from that step.
 */
export async function settle(page, timeout = 10_000) {
  const frames = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve)))))
  await frames()
  await eventually(() => (bridgeInFlight.get(page.context()) ?? 0) === 0, 'the page’s bridge calls to end', timeout)
  await frames()  // and what the page does with their answers
}

/** Requests of a page sent and not yet answered (bridge calls, a screen's scripts), for drawn(). */
const requestsInFlight = new WeakMap()

function trackRequests(page) {
  let open = requestsInFlight.get(page)
  if (open) return open
  open = new Set()
  requestsInFlight.set(page, open)
  page.on('request', (r) => open.add(r))
  page.on('requestfinished', (r) => open.delete(r))
  page.on('requestfailed', (r) => open.delete(r))
  return open
}

/**
 * Waits until the screen on display is drawn: the frame holds it, no loading placeholder is
 * left in it, the page's requests (its data, its scripts) have ended, the frames after them
 * are painted and the fonts are loaded (widths depend on them). A screen still loading after
 * `timeout` fails the test.
 */
export async function drawn(page, timeout = 15_000) {
  const open = trackRequests(page)
  await page.waitForSelector('[data-page-frame] > *', { timeout })
  await page.waitForFunction(() => !document.querySelector('main .ui-skeleton, main [aria-busy="true"], [data-page-frame] .ui-skeleton'), null, { timeout })
    .catch(async () => {
      throw new AssertionError(`${new URL(page.url()).pathname} still shows a loading placeholder after ${timeout / 1000} s`)
    })
  await eventually(() => open.size === 0, 'the page’s requests to end', timeout)
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve)))))
  await page.evaluate(() => document.fonts.ready.then(() => undefined))
}

/**
 * Opens `path` inside the loaded page the way a link of the program does (the router's push),
 * without a page load, and waits until that screen is drawn. A navigation the program refuses
 * or redirects elsewhere fails the test; so does a page whose language is not `lang`, when given.
 */
export async function openInPage(page, path, { lang = '', timeout = 15_000 } = {}) {
  trackRequests(page)
  const got = await page.evaluate(async (to) => {
    const router = document.querySelector('#app')?.__vue_app__?.config.globalProperties.$router
    if (!router) return { failure: 'the page has no router' }
    const failure = await router.push(to)
    // the render of the new route is queued behind the navigation: let it run
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)))
    const at = router.currentRoute.value.fullPath
    // already there (the screen a page load or a sign-in opened) is not a refusal
    const refused = failure && !(at === to && failure.type === 16)
    return { failure: refused ? String(failure) : '', at, lang: document.documentElement.lang }
  }, path)
  if (got.failure) throw new AssertionError(`opening ${path} in the page: ${got.failure}`)
  if (got.at !== path) throw new AssertionError(`opening ${path} in the page led to ${got.at}`)
  if (lang && got.lang !== lang) throw new AssertionError(`${path} is in "${got.lang}", not "${lang}"`)
  await drawn(page, timeout)
}

// ---- toasts --------------------------------------------------------------------

/** A toast on screen; its value is the toast's id. */
export const TOAST = '[data-toast]'

/**
 * Notes in the page every toast as it appears, in order, with its text and tone, so that a
 * test can wait for the toast of its own step even when an earlier one with the same text is
 * still on screen, or is already gone. The runner installs it on every context.
 */
export async function recordToasts(context) {
  await context.addInitScript((selector) => {
    const doc = `${Date.now().toString(36)}${Math.random().toString(36).slice(2)}`
    const seen = []
    const known = new WeakSet()
    const note = (el) => {
      if (known.has(el)) return
      known.add(el)
      const tone = /\btoast--([a-z]+)\b/.exec(el.className)?.[1] ?? ''
      seen.push({ key: `${doc}:${seen.length}`, id: el.getAttribute('data-toast'), text: (el.textContent ?? '').replace(/\s+/g, ' ').trim(), tone, role: el.getAttribute('role') ?? '' })
    }
    const scan = (node) => {
      if (node.nodeType !== 1) return
      if (node.matches(selector)) note(node)
      for (const el of node.querySelectorAll(selector)) note(el)
    }
    // The toasts that hold the text (and tone or role), leaving out the keys already taken.
    window.__crmToasts = (query) => {
      const want = query.text.replace(/\s+/g, ' ').trim().toLowerCase()
      return seen.filter((t) => t.text.toLowerCase().includes(want) && (!query.tone || t.tone === query.tone) &&
        (!query.role || t.role === query.role) && !query.taken.includes(t.key))
    }
    new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) scan(n)
    }).observe(document, { childList: true, subtree: true })
  }, TOAST)
}

const takenToasts = new WeakMap()

/**
 * The toast of the step just taken, found by counting: `await toast(page, text).waitFor()`
 * waits for a toast holding `text` (and of `tone` or `role`, when given) that no earlier
 * wait on this page has taken, takes it, and answers a locator of that one toast. Two such
 * toasts at once, where one was awaited, fail the test: each step's toast is waited for.
 */
export function toast(page, text, { tone = '', role = '' } = {}) {
  return {
    async waitFor({ timeout = 10_000 } = {}) {
      const taken = takenToasts.get(page) ?? new Set()
      takenToasts.set(page, taken)
      const query = { text, tone, role, taken: [...taken] }
      const found = await page.waitForFunction(
        (query) => {
          const fresh = window.__crmToasts?.(query) ?? []
          return fresh.length ? fresh.map(({ key, id }) => ({ key, id })) : null
        },
        query,
        { timeout },
      )
      const fresh = await found.jsonValue()
      if (fresh.length > 1) throw new AssertionError(`${fresh.length} toasts "${text}" came where one was awaited`)
      taken.add(fresh[0].key)
      return page.locator(`[data-toast="${fresh[0].id}"]`)
    },
  }
}

/** How many toasts holding `text` (of `tone` or `role`, when given) this page has shown so far, gone ones too. */
export async function toastsShown(page, text = '', { tone = '', role = '' } = {}) {
  return page.evaluate((query) => window.__crmToasts?.(query).length ?? 0, { text, tone, role, taken: [] })
}

/** Texts on screen that look like untranslated keys. */
export async function untranslatedTexts(page) {
  return page.evaluate(() => {
    const keyLike = /\b(crm|common|shell|err2)\.[a-z][A-Za-z0-9]*(\.[A-Za-z0-9_]+)*\b/
    const out = []
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT)
    for (let n = walker.nextNode(); n; n = walker.nextNode()) if (keyLike.test(n.textContent ?? '')) out.push(n.textContent.trim())
    for (const el of document.querySelectorAll('[aria-label],[placeholder],[title]')) {
      for (const a of ['aria-label', 'placeholder', 'title']) {
        const v = el.getAttribute(a)
        if (v && keyLike.test(v)) out.push(`${a}=${v}`)
      }
    }
    return out
  })
}
