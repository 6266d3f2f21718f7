// The stand-in centre for the browser tests: the program built beside the core, started on
// a loopback port with a fixture, changed and read while it runs through its own routes,
// stopped and started again on the same port as a centre that goes away and comes back.

import { spawn } from 'node:child_process'
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { ROOT, assert, waitForPath } from './harness.mjs'

export const STANDIN = join(ROOT, 'build', 'tests', 'orrinvale-standin-centre')

/** The centre's people of the fixtures: leadership and an agent, each with their own key. */
export const PEOPLE = [
  { username: 'malika', password: 'Secret-pass-1', id: 7, role: 'admin', name: 'Malika Karimova' },
  { username: 'aziz', password: 'Agent-pass-22', id: 9, role: 'agent', name: 'Aziz Rahimov' },
]

/** Each person's sign-in hands out their own key; the desk session and the profile answer by it. */
export function signInRoutes({ features = { ai: false, sms: true }, branch } = {}) {
  const routes = []
  for (const p of PEOPLE) {
    const auth = { headers: { authorization: `Bearer key-${p.username}` } }
    const me = { id: p.id, username: p.username }
    if (branch) me.role_memberships = [{ branch, branch_name: 'Ruvorizod branch' }]
    routes.push(
      {
        method: 'POST', path: '/api/v1/auth/role-login/',
        when: { body: { username: p.username, password: p.password } },
        body: { data: { access: `key-${p.username}`, role: 'staff' } },
      },
      {
        method: 'GET', path: '/api/v1/desk/session/', when: auth,
        body: {
          data: {
            user: { principal_kind: 'staff', principal_id: p.id, username: p.username, full_name: p.name, role: p.role },
            centre: { slug: 'kelvara', name: 'Kelvara Academy', timezone: 'Asia/Tashkent' },
            features,
          },
        },
      },
      { method: 'GET', path: '/api/v1/users/me/', when: auth, body: { data: me } },
    )
  }
  routes.push({ method: 'POST', path: '/api/v1/auth/role-login/', when: {}, status: 401, body: { code: 'invalid_credentials', message: 'No.' } })
  routes.push({ method: 'POST', path: '/api/v1/auth/logout/', body: {} })
  return routes
}

/** One page of a feed, the last one. */
export const feedPage = (path, items = [], more = 'has_next') => ({ method: 'GET', path, body: { data: items, pagination: { [more]: false } } })

/** Every feed the sync pulls, as a centre with nothing new answers it. */
export function emptyFeeds() {
  return [
    ...['stages', 'sources', 'owner-options', 'leads', 'follow-ups', 'team-activity'].map((f) => feedPage(`/api/v1/crm/${f}/`)),
    ...['records', 'messages', 'recordings'].map((f) => feedPage(`/api/v1/desk/${f}/`, [], 'has_more')),
    feedPage('/api/v1/messaging/threads/'),
  ]
}

/**
 * Starts the stand-in with these routes (on `port` when given) and waits for its address.
 * `requests()` lists what it printed; `journal()` what it received, with bodies;
 * `addRoutes(routes)` changes its answers while it runs.
 */
export async function startStandin(routes, { port = 0 } = {}) {
  assert(existsSync(STANDIN), `the stand-in centre is not built: ${STANDIN}`)
  const dir = mkdtempSync(join(tmpdir(), 'orrinvale-standin-'))
  const file = join(dir, 'fixture.json')
  writeFileSync(file, JSON.stringify({ routes }))
  const child = spawn(STANDIN, ['--port', String(port), '--fixture', file], { stdio: ['ignore', 'pipe', 'pipe'] })
  const exited = new Promise((resolve) => child.once('exit', resolve))
  let out = ''
  let err = ''
  child.stderr.on('data', (d) => (err += d))
  const origin = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the stand-in centre did not start in 10 s')), 10_000)
    child.stdout.on('data', (d) => {
      out += d
      const m = /stand-in centre on (http:\/\/127\.0\.0\.1:\d+)/.exec(out)
      if (m) {
        clearTimeout(timer)
        resolve(m[1])
      }
    })
    child.once('exit', (code) => {
      clearTimeout(timer)
      reject(new Error(`the stand-in centre ended with ${code}: ${err.trim()}`))
    })
  })
  const control = async (method, path, body) => {
    const res = await fetch(`${origin}/__standin/${path}`, { method, body: body === undefined ? undefined : JSON.stringify(body) })
    const answer = await res.json()
    assert(res.ok, `the stand-in refused ${method} ${path}: ${JSON.stringify(answer)}`)
    return answer.data
  }
  return {
    origin,
    port: Number(new URL(origin).port),
    requests: () => out.split('\n').filter((line) => /^(GET|POST|PUT|PATCH|DELETE) /.test(line)),
    journal: () => control('GET', 'journal'),
    addRoutes: (more) => control('POST', 'routes', { routes: more }),
    /** Ends the program and waits until its port is free. */
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM')
      await exited
      rmSync(dir, { recursive: true, force: true })
    },
  }
}

/** Links the page's new device to the stand-in from the welcome page as one of its people. */
export async function linkFromWelcome(page, app, centre, person = PEOPLE[0]) {
  await page.goto(app.url + '/')
  await page.waitForSelector('[data-welcome]')
  await page.locator('input[data-field="address"], [data-field="address"] input').first().fill(centre.origin.replace('http://', ''))
  await page.locator('input[data-field="username"], [data-field="username"] input').first().fill(person.username)
  await page.locator('input[data-field="password"], [data-field="password"] input').first().fill(person.password)
  await page.locator('[data-submit]').click()
  await waitForPath(page, '/', 30_000)
  await page.waitForSelector('[data-page-frame]')
}
