// Runs every browser test in e2e/tests against dist/ and the real core, each with a fresh
// core and a fresh browser context. Prints "N passed, M failed".
// Usage: node e2e/run.mjs [name filter]

import { existsSync, mkdirSync, readdirSync } from 'node:fs'
import { availableParallelism, loadavg } from 'node:os'
import { join } from 'node:path'
import { pathToFileURL } from 'node:url'
import { chromium } from 'playwright-core'
import {
  CHROMIUM, CHROMIUM_ARGS, CORE_BIN, DIST, ROOT, contextOptions, forwardBridge, recordToasts, registeredTests, startCore,
  startStatic,
} from './harness.mjs'

const here = new URL('.', import.meta.url)
const testsDir = join(here.pathname, 'tests')
const resultsDir = join(ROOT, 'web', 'test-results')
const filter = process.argv[2] ?? ''

for (const [what, path] of [['the built page', join(DIST, 'index.html')], ['the core', CORE_BIN], ['chromium', CHROMIUM]]) {
  if (!existsSync(path)) {
    console.error(`e2e: ${what} is missing at ${path}`)
    process.exit(1)
  }
}

for (const file of readdirSync(testsDir).filter((f) => f.endsWith('.test.mjs')).sort()) {
  await import(pathToFileURL(join(testsDir, file)).href)
}
const tests = registeredTests().filter((t) => t.name.includes(filter))

const app = await startStatic()
const browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS })
let passed = 0
let failed = 0

function withTimeout(promise, ms, name) {
  let timer
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`${name}: timed out after ${ms} ms`)), ms))),
  ])
}

// Each test on its own core and context; E2E_JOBS of them at once (default: one for every
// two idle cores, at least one, at most four), sharing the one chromium and the static server.
async function runOne(t) {
  const started = Date.now()
  let core = null
  // A fresh context is a fresh profile: empty local storage, no cookies.
  const context = await browser.newContext(contextOptions(t))
  await recordToasts(context)
  const page = await context.newPage()
  const consoleErrors = []
  page.on('pageerror', (e) => consoleErrors.push(String(e)))
  try {
    core = await startCore()
    await forwardBridge(context, core, app.url)
    await withTimeout(t.fn({ page, context, core, app, browser, consoleErrors }), t.timeout, t.name)
    passed++
    console.log(`  ok    ${t.name} (${Date.now() - started} ms)`)
  } catch (e) {
    failed++
    const lines = [`  FAIL  ${t.name}\n        ${String(e?.stack ?? e).split('\n').slice(0, 6).join('\n        ')}`]
    if (consoleErrors.length) lines.push(`        page errors: ${consoleErrors.join(' | ')}`)
    if (core?.stderr()) lines.push(`        core: ${core.stderr().trim().split('\n').slice(-5).join(' | ')}`)
    console.log(lines.join('\n'))
    try {
      mkdirSync(resultsDir, { recursive: true })
      await page.screenshot({ path: join(resultsDir, `${t.name.replace(/[^a-z0-9]+/gi, '-')}.png`) })
    } catch {
      // no screenshot for a page that is already gone
    }
  } finally {
    await context.close().catch(() => {})
    await core?.stop().catch(() => {})
  }
}

// On a busy or 2-core machine the tests are bound by the CPU: side by side, each would only
// take longer (and near its time-out), so only the idle cores count.
const idleCores = availableParallelism() - loadavg()[0]
const jobs = Math.max(1, Number(process.env.E2E_JOBS) || Math.min(4, Math.floor(idleCores / 2)))
const queue = [...tests]
try {
  await Promise.all(Array.from({ length: Math.min(jobs, queue.length) }, async () => {
    while (queue.length) await runOne(queue.shift())
  }))
} finally {
  await browser.close().catch(() => {})
  await app.stop()
}

console.log(`${passed} passed, ${failed} failed`)
process.exit(failed > 0 || tests.length === 0 ? 1 : 0)
