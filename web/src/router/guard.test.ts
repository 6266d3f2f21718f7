import { QueryClient } from '@tanstack/vue-query'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory } from 'vue-router'
import { engine, fakeCore, offline } from '../test/fakeCore'

const stub = (name: string) => ({ default: { name, render: () => null } })
vi.mock('../frame/CrmShell.vue', () => stub('CrmShell'))
vi.mock('../frame/PageFrame.vue', () => stub('PageFrame'))
vi.mock('../frame/PlaceholderPage.vue', () => stub('Placeholder'))
vi.mock('../frame/NotFound.vue', () => stub('NotFound'))
vi.mock('../screens/workspace/WelcomeScreen.vue', () => stub('Welcome'))
vi.mock('../screens/workspace/SignIn.vue', () => stub('SignIn'))
vi.mock('../screens/leads/LeadsScreen.vue', () => stub('LeadsScreen'))
vi.mock('../screens/pipeline/PipelineScreen.vue', () => stub('PipelineScreen'))
vi.mock('../screens/home/HomeScreen.vue', () => stub('HomeScreen'))
vi.mock('../screens/calls/CallsScreen.vue', () => stub('CallsScreen'))
vi.mock('../screens/calls/CallLive.vue', () => stub('CallLive'))
vi.mock('../screens/reports/ReportsScreen.vue', () => stub('ReportsScreen'))
vi.mock('../screens/team/TeamScreen.vue', () => stub('TeamScreen'))
vi.mock('../screens/team/TeamMember.vue', () => stub('TeamMember'))
vi.mock('../screens/mentra/MentraScreen.vue', () => stub('MentraScreen'))
vi.mock('../screens/inbox/InboxScreen.vue', () => stub('InboxScreen'))
vi.mock('../screens/automations/AutomationsScreen.vue', () => stub('AutomationsScreen'))
vi.mock('../screens/automations/AutomationEdit.vue', () => stub('AutomationEdit'))
vi.mock('../screens/campaigns/CampaignsScreen.vue', () => stub('CampaignsScreen'))
vi.mock('../screens/campaigns/CampaignEdit.vue', () => stub('CampaignEdit'))

// the message bundles asked by anything but the screens' own chunks
const askedTexts = vi.hoisted(() => [] as string[][])
vi.mock('../i18n/bundles', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../i18n/bundles')>()),
  needBundles: async (names: readonly string[]) => void askedTexts.push([...names]),
}))

let core = fakeCore({})
vi.mock('../api/core', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../api/core')>()),
  callCore: (op: string, args: unknown) => core.impl(op, args),
}))

const { buildRouter } = await import('./index')
const { hasToken, parseEngineError, setToken } = await import('../api/core')
const { useCrm } = await import('../stores/crm')

const lists = { 'catalog.get': { stages: [], sources: [], courses: [], users: [] }, 'settings.get': {} }
const agent = { id: 4, username: 'aziz', full_name: 'Aziz', role: 'agent' }
const admin = { id: 1, username: 'lola', full_name: 'Lola', role: 'admin' }

let queryClient: QueryClient
function start(mode: string | Error, me: unknown = null) {
  core = fakeCore({ 'workspace.status': mode instanceof Error ? mode : { mode }, 'auth.me': me, ...lists })
  if (me) setToken('tok')
  queryClient = new QueryClient()
  return buildRouter(queryClient, createMemoryHistory())
}

async function land(router: ReturnType<typeof start>, path: string) {
  await router.push(path).catch(() => {})
  return router.currentRoute.value.fullPath
}

beforeEach(() => {
  setActivePinia(createPinia())
  setToken(null)
  askedTexts.length = 0
})

describe('the navigation guard', () => {
  it.each([
    ['new device, /leads', 'new', null, '/leads', '/welcome'],
    ['new device, /sign-in', 'new', null, '/sign-in', '/welcome'],
    ['new device, /welcome', 'new', null, '/welcome', '/welcome'],
    ['sample, /welcome', 'sample', null, '/welcome', '/sign-in'],
    ['centre, /welcome', 'centre', null, '/welcome', '/sign-in'],
    ['sample, signed in, /welcome', 'sample', admin, '/welcome', '/'],
    ['sample, signed in, /sign-in', 'sample', admin, '/sign-in', '/'],
    ['sample, not signed in, /', 'sample', null, '/', '/sign-in'],
    ['sample, not signed in, /pipeline?stage=trial', 'sample', null, '/pipeline?stage=trial', '/sign-in?next=/pipeline?stage=trial'],
    ['agent 4 on /team', 'sample', agent, '/team', '/team/4'],
    ['agent 4 on /team/7', 'sample', agent, '/team/7', '/team/4'],
    ['agent 4 on /team/4', 'sample', agent, '/team/4', '/team/4'],
    ['admin on /team/7', 'sample', admin, '/team/7', '/team/7'],
    ['admin on /team', 'sample', admin, '/team', '/team'],
  ])('%s', async (_name, mode, me, path, want) => {
    const router = start(mode, me)
    expect(await land(router, path)).toBe(want)
  })

  it('shows NotFound inside the frame for /team/abc', async () => {
    const router = start('sample', admin)
    await land(router, '/team/abc')
    expect(router.currentRoute.value.name).toBe('not-found')
    expect(router.currentRoute.value.matched.map((r) => r.path)).toContain('/')
  })

  it('asks the workspace status only once per page life', async () => {
    const router = start('sample', admin)
    await land(router, '/leads')
    await land(router, '/pipeline')
    expect(core.ops().filter((op) => op === 'workspace.status')).toHaveLength(1)
  })

  it('drops a token the core no longer knows and shows the sign-in page', async () => {
    const router = start('sample', null)
    setToken('stale')
    expect(await land(router, '/leads')).toBe('/sign-in?next=/leads')
    expect(core.ops()).toContain('auth.me')
    expect(hasToken()).toBe(false)
  })

  it('keeps the token and shows the sign-in page when the core is unreachable', async () => {
    core = fakeCore({})
    const router = start(offline())
    core.set('auth.me', offline())
    setToken('kept')
    expect(await land(router, '/')).toBe('/sign-in')
    expect(useCrm().mode).toBeNull()
    expect(hasToken()).toBe(true)
  })

  it('shows the sign-in page when the session is found but the catalogue does not load', async () => {
    const router = start('sample', admin)
    core.set('catalog.get', engine('error', 'disk full'))
    expect(await land(router, '/leads')).toBe('/sign-in?next=/leads')
  })
})

describe('an expired session', () => {
  it('forgets the user, empties the cache and goes to sign-in; with nobody signed in it does nothing', async () => {
    const router = start('sample', admin)
    await land(router, '/leads')
    queryClient.setQueryData(['leads'], [1, 2])
    core.set('auth.me', null) // the session is dead at the core too
    parseEngineError('unauthorized: Sign in to continue.')
    await vi.waitFor(() => expect(router.currentRoute.value.name).toBe('sign-in'))
    expect(useCrm().user).toBeNull()
    expect(queryClient.getQueryData(['leads'])).toBeUndefined()
    expect(router.currentRoute.value.query.next).toBeUndefined()

    const before = router.currentRoute.value.fullPath
    parseEngineError('unauthorized: Sign in to continue.')
    expect(router.currentRoute.value.fullPath).toBe(before)
  })
})

describe('the screen the desk opens on', () => {
  const list = (args: Record<string, unknown>) => ({ op: 'leads.list', args })
  const register = { stage_kind: 'open', sort: '-created_at', limit: 25, offset: 0 }
  const board = (owner: Record<string, unknown>) => [
    list({ stage_kind: 'open', limit: 400, sort: '-score', ...owner }),
    list({ stage_kind: 'won', limit: 30, sort: '-updated_at', ...owner }),
    list({ stage_kind: 'lost', limit: 30, sort: '-updated_at', ...owner }),
    list({ stage_kind: 'open', sort: '-score', limit: 2000, offset: 0, ...owner }),
  ]
  const screenOps = new Set(['leads.list', 'reports.overview', 'reports.today', 'calls.queue', 'ai.conversations'])
  const asked = () => core.calls.filter((c) => screenOps.has(c.op))

  it.each([
    ['leadership on /leads', admin, '/leads', [list(register)]],
    ['a manager on /leads, their own leads', agent, '/leads', [list({ ...register, owner_id: 4 })]],
    ['a drawer over the register', admin, '/leads?lead=12', [list(register)]],
    ['a chosen view', admin, '/leads?view=hot', []],
    ['a later page', admin, '/leads?page=2', []],
    ['leadership on /', admin, '/', [{ op: 'reports.overview', args: { days: 30, owner_id: null } }]],
    ['leadership on /?days=7', admin, '/?days=7', [{ op: 'reports.overview', args: { days: 7, owner_id: null } }]],
    ['a manager on /', agent, '/', [{ op: 'reports.today', args: {} }]],
    ['/reports/team?days=90', admin, '/reports/team?days=90', [{ op: 'reports.overview', args: { days: 90, owner_id: null } }]],
    ['an unknown period', admin, '/reports?days=12', [{ op: 'reports.overview', args: { days: 30, owner_id: null } }]],
    ['leadership on /pipeline, everybody’s', admin, '/pipeline', board({})],
    ['a manager on /pipeline, their own', agent, '/pipeline', board({ owner_id: 4 })],
    ['leadership on /calls, everybody’s queue', admin, '/calls', [{ op: 'calls.queue', args: { user_id: null } }]],
    ['a manager on /calls, their own queue', agent, '/calls', [{ op: 'calls.queue', args: { user_id: 4 } }]],
    ['the call history', admin, '/calls/history', []],
    ['Mentra', agent, '/mentra', [{ op: 'ai.conversations', args: {} }]],
    ['a screen without a first request', admin, '/tasks', []],
  ])('%s', async (_name, me, path, want) => {
    const router = start('sample', me)
    await land(router, path)
    expect(asked()).toEqual(want)
  })

  it('asks only for the first screen: later navigations leave it to the screens', async () => {
    const router = start('sample', admin)
    await land(router, '/tasks')
    await land(router, '/leads')
    await land(router, '/')
    expect(asked()).toEqual([])
  })

  it('asks nothing before the session is known to be good', async () => {
    const router = start('sample', null)
    setToken('stale')
    expect(await land(router, '/leads')).toBe('/sign-in?next=/leads')
    expect(asked()).toEqual([])
    expect(askedTexts).toEqual([])
  })

  it.each([
    ['leadership on /', admin, ['/'], [['home', 'reports']]],
    ['a manager on /', agent, ['/'], [['calls', 'home']]],
    ['/leads', admin, ['/leads'], [['leads']]],
    ['/reports/team', admin, ['/reports/team'], [['reports']]],
    ['a screen that names none', admin, ['/tasks'], []],
    ['a later navigation', admin, ['/tasks', '/calls', '/'], []],
  ])('asks the texts it first shows beside its code: %s', async (_name, me, paths, want) => {
    const router = start('sample', me)
    for (const path of paths) await land(router, path)
    expect(askedTexts).toEqual(want)
  })
})
