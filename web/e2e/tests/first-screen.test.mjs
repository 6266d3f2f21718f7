// Opening the desk with a held session: the first screen's data are asked once, while the
// frame's code loads, and ahead of the palette's lead list, which waits for them.
import { assert, assertEqual, eventually, holdCalls, signInSample, test } from '../harness.mjs'

/** The page's bridge calls, in the order it sent them, from now on. */
function recordCalls(page) {
  const calls = []
  page.on('request', (req) => {
    if (req.method() !== 'POST' || !req.url().endsWith('/call')) return
    const { op, args } = JSON.parse(req.postData() ?? '{}')
    calls.push({ op, args: JSON.stringify(args) })
  })
  return calls
}

const isPalette = (c) => c.op === 'leads.list' && c.args === JSON.stringify({ limit: 300, sort: '-updated_at' })

async function reopen(page, app, path, calls, shown) {
  calls.length = 0
  await page.goto(`${app.url}${path}`)
  await page.waitForSelector(shown)
  // the palette's list follows once the screen's data are in
  await eventually(() => calls.some(isPalette), 'the palette’s list').catch(() => {})
}

function once(calls, want, label) {
  const seen = calls.filter((c) => c.op === want.op && (want.args === undefined || c.args === JSON.stringify(want.args)))
  assertEqual(seen.length, 1, `${label}: asked once (calls: ${calls.map((c) => c.op).join(', ')})`)
  const palette = calls.findIndex(isPalette)
  assert(palette < 0 || calls.indexOf(seen[0]) < palette, `${label}: asked before the palette's lead list`)
}

test('first screen: leadership’s register, board and overview are asked once, before the palette', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  const calls = recordCalls(page)

  await reopen(page, app, '/leads', calls, '[data-row-key]')
  once(calls, { op: 'leads.list', args: { stage_kind: 'open', sort: '-created_at', limit: 25, offset: 0 } }, '/leads')
  assert(calls.some(isPalette), 'the palette’s lead list is still loaded')

  await reopen(page, app, '/pipeline', calls, '[data-pipeline-figures] .ui-kpi-value')
  once(calls, { op: 'leads.list', args: { stage_kind: 'open', limit: 400, sort: '-score' } }, 'the open cards')
  once(calls, { op: 'leads.list', args: { stage_kind: 'lost', limit: 30, sort: '-updated_at' } }, 'the lost cards')
  once(calls, { op: 'leads.list', args: { stage_kind: 'open', sort: '-score', limit: 2000, offset: 0 } }, 'the figures')

  await reopen(page, app, '/', calls, '[data-overview-kpis] .ui-kpi-value')
  once(calls, { op: 'reports.overview', args: { days: 30, owner_id: null } }, 'Home')

  await reopen(page, app, '/reports/sources?days=7', calls, '[data-section-sources]')
  once(calls, { op: 'reports.overview', args: { days: 7, owner_id: null } }, 'Reports')
})

test('first screen: a manager’s own register and Today are asked once', async ({ page, app, core }) => {
  const account = await signInSample(page, app, core, 'agent')
  const tok = await page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))
  const me = await core.call('auth.me', {}, tok)
  assert(me.username === account.username, 'signed in as the sample’s manager')
  const calls = recordCalls(page)

  await reopen(page, app, '/leads', calls, '[data-row-key]')
  once(calls, { op: 'leads.list', args: { stage_kind: 'open', owner_id: me.id, sort: '-created_at', limit: 25, offset: 0 } }, '/leads')

  await reopen(page, app, '/', calls, '[data-today-kpis] .ui-kpi-value')
  once(calls, { op: 'reports.today' }, 'Today')
})

/** The scripts `path` asked for before the first element matching `shown` entered the page, and a probe of every script so far. */
async function scriptsBefore(page, app, path, shown) {
  // the page's own clock when the element is put in the document
  await page.context().addInitScript((selector) => {
    new MutationObserver((_, observer) => {
      if (!document.querySelector(selector)) return
      window.__shownAt = performance.now()
      observer.disconnect()
    }).observe(document, { childList: true, subtree: true })
  }, shown)
  await page.goto(`${app.url}${path}`)
  await page.waitForSelector(shown)
  const scripts = () =>
    page.evaluate(() =>
      performance
        .getEntriesByType('resource')
        .filter((e) => e.name.endsWith('.js'))
        .map((e) => ({ path: new URL(e.name).pathname, start: e.startTime })),
    )
  const shownAt = await page.evaluate(() => window.__shownAt)
  return { before: (await scripts()).filter((s) => s.start < shownAt).map((s) => s.path), scripts, shownAt }
}

const named = (paths, name) => paths.some((p) => p.includes(`/${name}-`))

test('first screen: the rows come with their own texts, and the frame’s overlays load after them', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  const { scripts, shownAt } = await scriptsBefore(page, app, '/leads', '[data-row-key]')
  const overlays = ['CommandPalette', 'ShortcutsSheet', 'NoticeDrawer', 'LeadDrawer', 'MessageComposer', 'NewLeadDialog', 'FollowUpDialog']
  await eventually(async () => {
    const loaded = (await scripts()).map((s) => s.path)
    return overlays.every((name) => named(loaded, name))
  }, 'the overlays’ code once the screen has settled')
  const before = (await scripts()).filter((s) => s.start < shownAt).map((s) => s.path)
  const texts = before.flatMap((p) => /\/texts-([a-z]+-[a-z]+)-/.exec(p)?.[1] ?? []).sort()
  assertEqual(texts, ['en-common', 'en-leads', 'en-shell'], 'the texts asked before the rows')
  assertEqual(overlays.filter((name) => named(before, name)), [], 'overlays whose code was asked before the rows')
})

test('first screen: Reports asks the code of its shown section only, and Home of leadership’s face only', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  const reports = (await scriptsBefore(page, app, '/reports', '[data-section-funnel] .ui-kpi-value')).before
  assert(named(reports, 'FunnelSection'), 'the funnel’s code came with the first figures')
  const others = ['SourcesSection', 'TeamSection', 'ForecastSection', 'ActivitySection'].filter((n) => named(reports, n))
  assertEqual(others, [], 'sections not shown whose code came before the figures')
  const home = (await scriptsBefore(page, app, '/', '[data-overview-kpis] .ui-kpi-value')).before
  assert(named(home, 'AdminOverview') && !named(home, 'AgentToday'), `Home's faces before its figures: ${home.filter((p) => /Admin|Agent/.test(p)).join(', ')}`)
})

test('first screen: Home paints its figures before its cards, which fill in where they stand', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  // Mentra's answer is held, so its panel keeps one height above the funnel
  const release = await holdCalls(page, 'ai.insights')
  // what the first painted frame with the figures held, read in that frame
  await page.addInitScript(() => {
    // within the cards' grid: the header and figures above it are not what is drawn later
    const top = (sel) => document.querySelector(sel)?.getBoundingClientRect().top - document.querySelector('.ov__grid')?.getBoundingClientRect().top
    const look = () => {
      if (!document.querySelector('[data-overview-kpis] .ui-kpi-value')) return requestAnimationFrame(look)
      window.firstFigures = {
        rows: document.querySelectorAll('[data-team-row], [data-source-row], [data-overview-funnel] li').length,
        team: top('[data-overview-team]'),
        funnel: top('[data-overview-funnel]'),
      }
    }
    requestAnimationFrame(look)
  })
  await page.goto(`${app.url}/`)
  await page.locator('[data-team-row]').first().waitFor()
  const first = await page.evaluate(() => window.firstFigures)
  assertEqual(first?.rows, 0, 'card rows drawn in the first frame with the figures')
  const now = await page.evaluate(() =>
    ['[data-overview-team]', '[data-overview-funnel]'].map((s) => document.querySelector(s).getBoundingClientRect().top - document.querySelector('.ov__grid').getBoundingClientRect().top),
  )
  assertEqual(now, [first.team, first.funnel], 'the tops of the cards in sight once they are filled')
  release()
})
