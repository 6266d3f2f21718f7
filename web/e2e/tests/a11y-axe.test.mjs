// Every screen and the frame's dialogs and drawers, checked with axe-core against WCAG 2.2
// A and AA and axe's best practices: no critical and no serious finding, for leadership in
// the light theme, for a manager in the dark one, and on a phone. One core and one page
// load per pass keep it cheap: the screens open inside the program, as its links open them,
// so axe is loaded once. What axe cannot decide is printed, not failed.
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { assert, openInPage, sampleAccount, signInByForm, startSample, test } from '../harness.mjs'

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')
const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice']
const SCREENS = ['/', '/leads', '/pipeline', '/calls', '/inbox', '/tasks', '/campaigns', '/automations', '/library', '/mentra', '/reports', '/settings']

/** Runs axe on the page as it is; returns the critical and serious findings, one line each. */
async function axeFindings(page, where, undecided) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ content: AXE })
  const result = await page.evaluate(async (tags) => {
    const r = await axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations', 'incomplete'] })
    const brief = (v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => `${n.target.join(' ')} ${n.failureSummary ?? ''}`.slice(0, 300)) })
    return { violations: r.violations.map(brief), incomplete: r.incomplete.map((v) => ({ id: v.id, count: v.nodes.length, first: v.nodes[0]?.target.join(' ') })) }
  }, TAGS)
  for (const i of result.incomplete) {
    const seen = undecided.get(i.id) ?? { count: 0, example: `${where}: ${i.first}` }
    undecided.set(i.id, { ...seen, count: seen.count + i.count })
  }
  return result.violations
    .filter((v) => v.impact === 'critical' || v.impact === 'serious')
    .map((v) => `${where}: ${v.id} (${v.impact}) at ${v.nodes.slice(0, 3).join(' | ')}`)
}

/** Opens the screen inside the page and waits, within a bound, for it to be drawn with its heading. */
async function settled(page, path) {
  await openInPage(page, path)
  await page.waitForSelector('[data-page-frame] h1, main h1', { timeout: 15_000 })
  await animationsDone(page)
}

/** Waits, within a bound, until no screen or overlay is still animating in (endless pulses aside). */
async function animationsDone(page) {
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity), null, { timeout: 10_000 })
}

async function overlay(page, selector) {
  await page.locator(selector).first().waitFor({ timeout: 10_000 })
  await animationsDone(page)
}

async function closeOverlay(page) {
  await page.keyboard.press('Escape')
  await page.waitForFunction(() => !document.querySelector('[role="dialog"][data-state="open"]'), null, { timeout: 10_000 })
}

/** Visits the screens, then opens the frame's overlays on the leads screen; gathers every finding. */
async function pass(page, app, core, screens, label, undecided) {
  const found = []
  for (const path of screens) {
    await settled(page, path)
    found.push(...(await axeFindings(page, `${label} ${path}`, undecided)))
  }
  const lead = (await core.call('leads.list', { limit: 1 }, await token(page))).items[0]
  await openInPage(page, `/leads?lead=${lead.id}`)
  await overlay(page, '[data-lead-drawer]')
  found.push(...(await axeFindings(page, `${label} lead drawer`, undecided)))
  await closeOverlay(page)

  await page.locator('[data-new-lead]').first().click()
  await overlay(page, '[role="dialog"][data-state="open"]')
  found.push(...(await axeFindings(page, `${label} new lead`, undecided)))
  await closeOverlay(page)

  await page.locator('[data-topbar-search], [data-nav-search]').first().click()
  await overlay(page, '[data-palette]')
  await page.keyboard.type('a')
  found.push(...(await axeFindings(page, `${label} palette`, undecided)))
  await closeOverlay(page)

  await page.locator('[data-notices-bell]').click()
  await overlay(page, '[role="dialog"][data-state="open"]')
  found.push(...(await axeFindings(page, `${label} notifications`, undecided)))
  await closeOverlay(page)

  await page.keyboard.press('?')
  await overlay(page, '[data-shortcuts]')
  found.push(...(await axeFindings(page, `${label} shortcuts`, undecided)))
  await closeOverlay(page)
  return found
}

const token = (page) => page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))

/** Scans the sign-in page with the sample's accounts, then signs in by the form as `role`. */
async function signInScanned(page, app, core, role, label, undecided) {
  await startSample(core)
  await page.goto(`${app.url}/sign-in`)
  await page.waitForSelector('[data-sample-accounts]')
  await animationsDone(page)
  const found = await axeFindings(page, `${label} sign-in`, undecided)
  const account = await sampleAccount(core, role)
  await signInByForm(page, app, account.username, account.password)
  return found
}

function report(label, found, undecided) {
  for (const [id, { count, example }] of undecided) console.log(`        axe could not decide (${label}) ${id} ×${count}, e.g. ${example}`)
  for (const f of found) console.log(`        ${f}`)
  assert(found.length === 0, `axe found ${found.length} critical or serious:\n${found.join('\n')}`)
}

test('a11y: axe finds nothing serious for leadership, light theme, 1440×900', async ({ page, app, core }) => {
  await page.setViewportSize({ width: 1440, height: 900 })
  const undecided = new Map()
  const found = await signInScanned(page, app, core, 'admin', 'leadership light', undecided)
  found.push(...(await pass(page, app, core, [...SCREENS, '/team'], 'leadership light', undecided)))
  report('leadership light', found, undecided)
}, { timeout: 300_000 })

test('a11y: axe finds nothing serious for a manager, dark theme, 1440×900', async ({ page, app, core }) => {
  await page.setViewportSize({ width: 1440, height: 900 })
  await page.addInitScript(() => localStorage.setItem('orrinvale.theme', '"dark"'))
  const undecided = new Map()
  const found = await signInScanned(page, app, core, 'agent', 'manager dark', undecided)
  found.push(...(await pass(page, app, core, SCREENS, 'manager dark', undecided)))
  report('manager dark', found, undecided)
}, { timeout: 300_000 })

test('a11y: axe finds nothing serious on a phone, 390×844', async ({ page, app, core }) => {
  await page.setViewportSize({ width: 390, height: 844 })
  const undecided = new Map()
  const found = await signInScanned(page, app, core, 'admin', 'phone', undecided)
  found.push(...(await pass(page, app, core, [...SCREENS, '/team'], 'phone', undecided)))
  report('phone', found, undecided)
}, { timeout: 300_000 })
