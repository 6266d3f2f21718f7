// Turns the figures of the three benchmark programs into bench/RESULTS.md: one table of
// medians and 95th percentiles beside their floors and goals, then notes on the run.
// Usage: node bench/report.mjs RESULTS_DIR > bench/RESULTS.md
import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'

const dir = process.argv[2] || 'build-bench/bench-results'
const read = (name) => {
  const f = join(dir, name)
  if (!existsSync(f)) return { error: `${name} was not written` }
  try {
    return JSON.parse(readFileSync(f, 'utf8'))
  } catch (e) {
    return { error: `${name}: ${e.message}` }
  }
}
const desk = read('desk.json')
const bridge = read('bridge.json')
const web = read('web.json')
const machine = read('machine.json')

const us = (v) => {
  if (v == null || Number.isNaN(v)) return '—'
  if (v < 1000) return `${v.toFixed(v < 100 ? 1 : 0)} µs`
  if (v < 1_000_000) return `${(v / 1000).toFixed(v < 100_000 ? 2 : 1)} ms`
  return `${(v / 1e6).toFixed(2)} s`
}
const ms = (v) => (v == null ? '—' : us(v * 1000))
const bytes = (v) => (v == null ? '—' : `${(v / 1e6).toFixed(3)} MB (${v.toLocaleString('en')} B)`)
const mib = (v) => (v == null ? '—' : `${v.toFixed(1)} MiB`)
const rate = (v) => (v == null ? '' : `${Math.round(v).toLocaleString('en')}/s`)
const mark = (ok) => (ok == null ? '' : ok ? 'met' : '**missed**')

const rows = []
const row = (r) => rows.push(r)

// In-process operations, in the order of the issue, per workspace.
const CASES = ['auth.me', 'leads.list', 'leads.list q', 'leads.list q common', 'leads.list q phone', 'leads.list stage', 'leads.get', 'tasks.list', 'events.since', 'events.since afresh',
  'catalog.get', 'settings.get', 'templates.list', 'reports.today', 'reports.overview 30', 'reports.overview 366', 'calls.queue']
// The reports' own goals, in milliseconds, for the sample and for 100,000 leads.
const REPORT_GOALS = { 'reports.today': [2, 20], 'reports.overview 366': [50, 1000] }
const scales = desk.scales ?? {}
const scaleOrder = Object.keys(scales).sort((a, b) => {
  const n = (s) => (s === 'sample' ? 0 : parseInt(s, 10) + (s.includes('+') ? 0.5 : 0))
  return n(a) - n(b)
})
const wsName = (s) => {
  const leads = scales[s]?.rows?.leads
  if (s === 'sample') return `sample (${leads ?? '?'} leads)`
  return s.includes('+') ? `${Number(leads).toLocaleString('en')} leads + indexes ¹` : `${Number(leads).toLocaleString('en')} leads`
}
const caseName = (c, s) => {
  const args = scales[s]?.args ?? {}
  if (c === 'leads.list') return '`leads.list` (no filter)'
  if (c === 'leads.list q') return `\`leads.list\` q "${args.search ?? ''}"`
  if (c === 'leads.list q common') return `\`leads.list\` q "${args.common_search ?? ''}" (${Number(args.common_search_leads ?? 0).toLocaleString('en')} leads)`
  if (c === 'leads.list q phone') return `\`leads.list\` q "${args.phone_search ?? ''}" (phone digits)`
  if (c === 'leads.list stage') return `\`leads.list\` stage_keys ["${args.stage ?? ''}"]`
  if (c === 'leads.get') return `\`leads.get\` id ${args.lead_id ?? ''}`
  if (c === 'events.since') return '`events.since` seq 0'
  if (c === 'events.since afresh') return '`events.since` seq 0, the first poll after a change (the queue counted again)'
  if (c.startsWith('reports.overview ')) return `\`reports.overview\` days ${c.split(' ')[1]}`
  if (c === 'calls.queue') return '`calls.queue` (the whole desk)'
  return `\`${c}\``
}
for (const s of scaleOrder) {
  for (const c of CASES) {
    const r = (desk.desk ?? []).find((x) => x.scale === s && x.case === c)
    if (!r) continue
    const d = r.desk
    const p = r.plain
    const failed = d.error || p.error
    const ratio = !failed && p.p50_us > 0 ? d.p50_us / p.p50_us : null
    let goal = ''
    let ok = null
    const reportGoal = REPORT_GOALS[c]
    if (c.startsWith('reports.')) {
      const big = scales[s]?.rows?.leads >= 100000
      if (reportGoal && (s === 'sample' || big)) {
        const limit = reportGoal[s === 'sample' ? 0 : 1]
        goal = `< ${limit.toLocaleString('en')} ms`
        ok = failed ? false : d.p50_us < limit * 1000
      }
    } else if (s === 'sample' && c === 'leads.get') {
      // It also works out the lead's insight, which the floor does not read.
      goal = '< 1.5 ms'
      ok = failed ? false : d.p50_us < 1500
    } else if (s === 'sample') {
      const limit = c === 'auth.me' ? 1.5 : 3
      goal = `≤ ${limit}× floor, < 1 ms`
      ok = failed ? false : ratio <= limit && d.p50_us < 1000
    } else if (c === 'calls.queue' && scales[s]?.rows?.leads >= 100000) {
      goal = '< 10 ms'
      ok = failed ? false : d.p50_us < 10_000
    } else if (c === 'leads.list q phone' && scales[s]?.rows?.leads >= 100000) {
      goal = '< 5 ms'
      ok = failed ? false : d.p50_us < 5_000
    } else if (c.startsWith('leads.list q') && scales[s]?.rows?.leads >= 100000) {
      goal = '< 15 ms'
      ok = failed ? false : d.p50_us < 15_000
    } else if (c.startsWith('leads.list') && scales[s]?.rows?.leads >= 100000) {
      goal = '< 50 ms'
      ok = failed ? false : d.p50_us < 50_000
    }
    row({
      figure: failed ? `${caseName(c, s)} — failed: ${d.error || p.error}` : caseName(c, s),
      ws: wsName(s),
      p50: failed ? '—' : us(d.p50_us),
      p95: failed ? '—' : us(d.p95_us),
      rate: '',
      floor: `plain SQLite, ${r.rows} row${r.rows === 1 ? '' : 's'}`,
      f50: p.error ? '—' : us(p.p50_us),
      f95: p.error ? '—' : us(p.p95_us),
      ratio: ratio == null ? '—' : `${ratio.toFixed(1)}×`,
      goal,
      ok: mark(ok),
    })
  }
}
// The call review: one rule-based review, and the pass over calls that lost theirs.
for (const s of scaleOrder) {
  const rv = scales[s]?.review
  if (!rv) continue
  if (rv.error) row({ figure: `call review — failed: ${rv.error}`, ws: wsName(s), ok: mark(false) })
  if (rv.rule_review) {
    row({ figure: `\`rule_review\`, ${rv.rule_review.lines}-line transcript`, ws: wsName(s), p50: us(rv.rule_review.p50_us),
      p95: us(rv.rule_review.p95_us), goal: '< 200 µs', ok: mark(rv.rule_review.p50_us < 200) })
  }
  if (rv.pass) {
    row({ figure: `review pass over ${Number(rv.pass.calls).toLocaleString('en')} unreviewed calls`, ws: wsName(s),
      p50: us(rv.pass.p50_us), rate: rate(rv.pass.calls_per_s), goal: '≥ 10,000 calls/s',
      ok: mark(rv.pass.calls_per_s >= 10000) })
  }
}
if (desk.error) row({ figure: `in-process benchmarks failed: ${desk.error}`, ws: '', ok: mark(false) })

// Sections of their own files (lead scoring, ...), each row already named and with its goal.
for (const list of Object.values(desk.sections ?? {})) {
  for (const r of list) {
    // A row in other units than time says which, with its figures in p50 and p95.
    const shown = r.unit === 'bytes' ? bytes : r.unit === 'MiB' ? mib : null
    row({
      figure: r.error ? `${r.figure} — failed: ${r.error}` : r.figure,
      ws: r.ws ?? '',
      p50: r.error ? '—' : shown ? shown(r.p50) : us(r.p50_us),
      p95: r.error ? '—' : shown ? shown(r.p95) : us(r.p95_us),
      ...(r.floor && !r.error
        ? {
            floor: r.floor,
            f50: us(r.floor_p50_us),
            f95: us(r.floor_p95_us),
            ratio: r.floor_p50_us > 0 ? `${(r.p50_us / r.floor_p50_us).toFixed(1)}×` : '—',
          }
        : {}),
      goal: r.goal ?? '',
      ok: r.error ? mark(false) : mark(r.ok ?? null),
    })
  }
}

// The bridge, beside the same handler behind a server that sends at once.
for (const r of bridge.bridge ?? []) {
  const f = (bridge.bridge_nodelay ?? []).find((x) => x.op === r.op && x.clients === r.clients)
  const isGoal = r.op === 'auth.me' && r.clients === 8
  const isListGoal = r.op === 'leads.list' && r.clients === 32
  row({
    figure: `bridge ${r.op.includes(' ') ? r.op : `\`${r.op}\``}, ${r.clients} client${r.clients > 1 ? 's' : ''}${r.failed ? ` (${r.failed} failed)` : ''}`,
    ws: wsName('sample'),
    p50: ms(r.p50_ms),
    p95: ms(r.p95_ms),
    rate: rate(r.rps),
    floor: f ? `same handler with TCP_NODELAY ², ${rate(f.rps)}` : '—',
    f50: f ? ms(f.p50_ms) : '—',
    f95: f ? ms(f.p95_ms) : '—',
    ratio: f && f.p50_ms > 0 ? `${(r.p50_ms / f.p50_ms).toFixed(1)}×` : '—',
    goal: isGoal ? '> 20,000/s' : isListGoal ? '≥ 5,000/s' : '',
    ok: isGoal ? mark(r.rps > 20000) : isListGoal ? mark(r.rps >= 5000) : '',
  })
}
// Reads answered side by side: leads.list from 8 clients against one.
{
  const list = (n) => (bridge.bridge ?? []).find((x) => x.op === 'leads.list' && x.clients === n)
  const one = list(1)
  const eight = list(8)
  if (one && eight && one.rps > 0) {
    const times = eight.rps / one.rps
    row({
      figure: 'bridge `leads.list`, 8 clients, over 1 client',
      ws: wsName('sample'),
      rate: `${rate(eight.rps)} / ${rate(one.rps)}`,
      floor: 'the same call from 1 client',
      ratio: `${times.toFixed(1)}×`,
      goal: '≥ 4×',
      ok: mark(times >= 4),
    })
  }
}
// What an answer costs over the bridge's own floor: leads.list against the greeting, which
// reaches no operation, both from one client.
{
  const one = (bridge.bridge ?? []).find((x) => x.op === 'leads.list' && x.clients === 1)
  const greeting = (bridge.bridge ?? []).find((x) => x.op === 'GET greeting' && x.clients === 1)
  if (one && greeting && greeting.rps > 0) {
    const share = one.rps / greeting.rps
    row({
      figure: 'bridge `leads.list`, 1 client, over the bridge\'s GET greeting',
      ws: wsName('sample'),
      rate: `${rate(one.rps)} / ${rate(greeting.rps)}`,
      floor: 'the GET greeting from 1 client',
      ratio: `${share.toFixed(3)}`,
      goal: '≥ 0.15',
      ok: mark(share >= 0.15),
    })
  }
}
if (bridge.signin_contention) {
  const s = bridge.signin_contention
  row({
    figure: `bridge \`leads.list\`, 1 client beside ${s.guessers} signing in with a wrong password${s.failed ? ` (${s.failed} failed)` : ''}`,
    ws: wsName('sample'),
    p50: ms(s.p50_ms),
    p95: ms(s.p95_ms),
    floor: 'the same client alone',
    f50: ms(s.alone_p50_ms),
    f95: ms(s.alone_p95_ms),
    ratio: s.alone_p50_ms > 0 ? `${(s.p50_ms / s.alone_p50_ms).toFixed(1)}×` : '—',
  })
}
if (bridge.error) row({ figure: `bridge benchmarks failed: ${bridge.error}`, ws: '', ok: mark(false) })

if (bridge.startup) {
  const st = bridge.startup
  const core = bridge.startup_core_only
  row({
    figure: `start-up to the bridge banner (${st.runs_ms.length} runs)`,
    ws: wsName('sample'),
    p50: ms(st.p50_ms),
    p95: ms(st.p95_ms),
    floor: core ? 'the core alone, without the window’s libraries ⁴' : '',
    f50: core ? ms(core.p50_ms) : '',
    f95: core ? ms(core.p95_ms) : '',
    ratio: core && core.p50_ms > 0 ? `${(st.p50_ms / core.p50_ms).toFixed(1)}×` : '',
    goal: '< 200 ms',
    ok: mark(st.p50_ms < 200),
  })
}
if (bridge.first_start_of_day) {
  const f = bridge.first_start_of_day
  const ws = f.leads ? `${Number(f.leads).toLocaleString('en')} leads` : ''
  if (f.error) row({ figure: `first start of a day to the bridge banner failed: ${f.error}`, ws, ok: mark(false) })
  else {
    const n = f.banner.runs_ms.length
    row({
      figure: `first start of a day to the bridge banner, every pair stale (${n} run${n > 1 ? 's' : ''})`,
      ws,
      p50: ms(f.banner.p50_ms),
      p95: ms(f.banner.p95_ms),
      goal: '< 1 s',
      ok: mark(f.banner.p50_ms < 1000),
    })
    row({
      figure: 'first start of a day until the tick thread has scored the day',
      ws,
      p50: ms(f.scored.p50_ms),
      p95: ms(f.scored.p95_ms),
    })
    row({
      figure: 'slowest bridge `auth.me` while the day is scored',
      ws,
      p50: ms(f.slowest_auth_me.p50_ms),
      p95: ms(f.slowest_auth_me.p95_ms),
    })
  }
}
if (bridge.memory_after_overviews) {
  const m = bridge.memory_after_overviews
  const ws = m.leads ? `${Number(m.leads).toLocaleString('en')} leads` : ''
  const n = m.overviews
  const last = m[`after_${n}`]
  const half = m[`after_${Math.floor(n / 2)}`]
  const name = `resident memory after ${n ?? ''} \`reports.overview\` 366 d`
  if (m.error || !last || !half) row({ figure: `${name} failed: ${m.error ?? 'no figures'}`, ws, ok: mark(false) })
  else {
    const idle = { floor: 'the program idle, the day scored', f95: '' }
    row({ figure: `${name}: anonymous`, ws, p50: mib(last.anonymous_mib), ...idle, f50: mib(m.idle.anonymous_mib), goal: '< 300 MiB', ok: mark(last.anonymous_mib < 300) })
    // Medians of the last overviews of each half where the run gives them, else the two ends.
    const growth = m.growth_mib ?? last.resident_mib - half.resident_mib
    const medians = m.growth_mib !== undefined ? ` (medians of ${m.growth_window})` : ''
    row({ figure: `${name}: growth over the last ${n - Math.floor(n / 2)}${medians}`, ws, p50: mib(growth), goal: '< 10 MiB', ok: mark(growth < 10) })
    row({ figure: `${name}: resident (its overviews ${ms(m.overview_ms.p50_ms)} p50)`, ws, p50: mib(last.resident_mib), ...idle, f50: mib(m.idle.resident_mib), goal: '< 1 GiB', ok: mark(last.resident_mib < 1024) })
  }
}
if (desk.start_sample) {
  const st = desk.start_sample
  row({
    figure: `\`workspace.start_sample\` (${st.runs_us.length} runs)${st.error ? ` — failed: ${st.error}` : ''}`,
    ws: 'new device',
    p50: us(st.p50_us),
    p95: us(st.p95_us),
  })
}

for (const [n, goalMs, goal] of [['1000', 200, '< 200 ms'], ['20000', 2000, '< 2 s']]) {
  const r = desk.import?.[n]
  if (!r) continue
  row({
    figure: `\`leads.import\` of ${Number(n).toLocaleString('en')} rows (${r.runs_us.length} runs)${r.error ? ` — failed: ${r.error}` : ''}`,
    ws: `copy of ${wsName('sample')}`,
    p50: us(r.p50_us),
    p95: us(r.p95_us),
    goal,
    ok: mark(!r.error && r.runs_us.length > 0 && r.p50_us < goalMs * 1000),
  })
}

if (web.weight) {
  row({ figure: `web interface: bytes of the build (${web.weight.files} files)`, ws: '', p50: bytes(web.weight.bytes) })
  row({
    figure: 'web interface: Brotli size (quality 11, file by file)',
    ws: '',
    p50: bytes(web.weight.brotli),
    floor: 'build bytes',
    ratio: `${(web.weight.brotli / web.weight.bytes).toFixed(2)}×`,
    goal: '< 1.1 MB',
    ok: mark(web.weight.brotli < 1_100_000),
  })
}
for (const [key, ws] of [['welcome', 'new device'], ['sign_in', wsName('sample')]]) {
  const w = web[key]
  if (!w) continue
  row({
    figure: `page open to first screen \`${w.selector}\` (${w.runs_ms.length} runs) ³`,
    ws,
    p50: ms(w.p50_ms),
    p95: ms(w.p95_ms),
  })
}
// Signed in, from opening the desk to the first rows of Leads, to leadership's Home and
// Reports figures, to the call queue, to Mentra's conversations, and to the pipeline's
// figures; on the sample the slowest run has its own goal.
const grown = web.leads_at ? `${Number(web.leads_at).toLocaleString('en')} leads` : ''
const FIRST_ROWS = [
  ['leads_rows', wsName('sample'), 500, 700],
  ['home_overview', wsName('sample'), 500, 700],
  ['calls_rows', wsName('sample'), 500, 700],
  ['reports_funnel', wsName('sample'), 500, 700],
  ['mentra_list', wsName('sample'), 500, 700],
  ['leads_rows_5000', grown, 1500],
  ['pipeline_figures_5000', grown, 1500],
]
for (const [key, ws, goal, slowest] of FIRST_ROWS) {
  const w = web[key]
  if (!w) continue
  const max = w.max_ms ?? Math.max(...w.runs_ms)
  row({
    figure: `signed in, ${w.path} open to \`${w.selector}\` (${w.runs_ms.length} runs${slowest ? `, slowest ${ms(max)}` : ''}) ³`,
    ws,
    p50: ms(w.p50_ms),
    p95: ms(w.p95_ms),
    goal: slowest ? `< ${goal} ms, slowest < ${slowest} ms` : `< ${goal / 1000} s`,
    ok: mark(w.p50_ms < goal && (!slowest || max < slowest)),
  })
}
// What the page had to fetch and run before each screen's first rows.
const JS_GOAL = 350_000
for (const [key, ws] of FIRST_ROWS) {
  const w = web[key]
  if (!w || w.js_bytes == null) continue
  row({
    figure: `JavaScript before the first rows, ${w.path} (${w.js_files} files, the most of ${w.runs_ms.length} runs) ³`,
    ws,
    p50: bytes(w.js_bytes),
    goal: `< ${JS_GOAL / 1000} KB`,
    ok: mark(w.js_bytes < JS_GOAL),
  })
}
if (web.error) row({ figure: `web benchmarks failed: ${web.error}`, ws: '', ok: mark(false) })

const cols = [['Figure', 'figure'], ['Workspace', 'ws'], ['Median', 'p50'], ['p95', 'p95'], ['Rate', 'rate'],
  ['Floor', 'floor'], ['Floor median', 'f50'], ['Floor p95', 'f95'], ['Ratio', 'ratio'], ['Goal', 'goal'], ['Goal met', 'ok']]
const cell = (v) => String(v ?? '').replaceAll('|', '\\|')
const table = [
  `| ${cols.map((c) => c[0]).join(' | ')} |`,
  `| ${cols.map(() => '---').join(' | ')} |`,
  ...rows.map((r) => `| ${cols.map((c) => cell(r[c[1]])).join(' | ')} |`),
].join('\n')

const m = machine
// A one-minute load average above half the processors, as the run began or ended, means other
// work shared the machine; the longer averages still hold whatever ran before the bench.
function busy(info) {
  const loads = [info.load_before, info.load_after].map((l) => Number(String(l ?? '').split(' ')[0]))
  const peak = Math.max(...loads.filter((x) => !Number.isNaN(x)))
  if (!(info.nproc > 0) || !(peak > info.nproc / 2)) return ''
  return ' **The machine was busy with other work (builds and tests of other engineers) during this run: the figures are slower and noisier than an idle machine would give, and the bridge\'s load clients shared the processors with the program.**'
}
const counts = scaleOrder
  .filter((s) => !s.includes('+'))
  .map((s) => {
    const r = scales[s]?.rows ?? {}
    const grow = scales[s]?.grow_us ? `, grown in ${us(scales[s].grow_us)}` : ''
    return `- ${wsName(s)}: ${['tasks', 'messages', 'activities', 'calls', 'events'].map((t) => `${Number(r[t]).toLocaleString('en')} ${r[t] === 1 ? t.slice(0, -1) : t}`).join(', ')}${grow}`
  })
  .join('\n')
const indexed = scaleOrder.find((s) => s.includes('+'))
// The in-process benchmarks build their samples at a fixed hour of the day, local time (UTC+5).
const builtLocal = desk.sample_built_at ? new Date(Date.parse(desk.sample_built_at) + 5 * 3600e3).toISOString() : ''
const clockNote = builtLocal
  ? `The in-process workspaces were built at ${builtLocal.slice(11, 16)} local time (UTC+5) on ${builtLocal.slice(0, 10)} (${desk.sample_built_at}), whatever the hour the run started (a Sunday's run takes the Saturday before), and their clock ran on from there: the sample's calls, its periods and who is the best agent do not change with the time of day. The bridge, start-up and page figures run on the machine's time.`
  : "The in-process workspaces were built on the machine's time."
const out = `# Benchmarks

\`make bench\` (scripts/bench.sh) builds with optimisation in \`build-bench/\` and writes this file. It has no pass mark: it reports, so that each change can be compared with the last.

Run ${m.date ?? '?'} at commit ${m.commit ?? '?'}${m.dirty ? ' (with uncommitted work of others in the tree)' : ''}, on ${m.cpu ?? '?'}, nproc ${m.nproc ?? '?'}; load average ${m.load_before ?? '?'} before and ${m.load_after ?? '?'} after the run, which took ${m.seconds ?? '?'} s with the build.${busy(m)}${m.busy_note ? ` ${m.busy_note}` : ''}

${table}

Medians and 95th percentiles (nearest rank) of single calls; ratios and goals are read on the medians. In-process figures are \`dispatch_op\` calls through the router as the page makes them (session look-up, savepoint, handler, JSON), signed in as the sample's leadership, Google Benchmark driving a fixed number of iterations per figure; the floor reads the same rows with prepared statements (bind, step, read every column) and builds nothing. Bridge figures come from keep-alive loopback clients posting to \`/call\` for ${(bridge.bridge?.[0]?.seconds ?? 0).toFixed(1)} s after a 0.5 s warm-up; the rate counts answers with \`ok\` true.

Workspaces (the larger ones are the sample's leads copied with new names and phones, with their follow-ups, messages, timelines and calls):
${counts}

${clockNote}

¹ ${indexed ? `The ${scales[indexed]?.rows?.leads?.toLocaleString('en')}-lead workspace again, copied, with indexes the schema does not have (bench only, for comparison): \`${(scales[indexed]?.indexes ?? '').replaceAll(';', '; ').trim()}\`` : 'No indexed comparison ran.'}

² The bridge's own request handler (\`bridge_request\`) in the benchmark's process behind an HTTP server with TCP_NODELAY and the program's pool of 64 workers, on the same workspace, without the program's background threads. The ratio is the program's median latency over this one's.

³ The page's own clock, from the start of its navigation to the first animation frame that shows the screen, in headless chromium, a fresh browser context each run; dist/ served by a small static server on 127.0.0.1 and the page's bridge calls answered by the real core. The JavaScript is the scripts the page had loaded by that frame, in bytes as built (uncompressed).

⁴ \`crm_headless\` (bench only): the same start-up code (\`start_app\`) linked with the core alone, started on the same workspace in turn with the program.
`
process.stdout.write(out)
