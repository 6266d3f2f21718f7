import { QueryClient } from '@tanstack/vue-query'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import type { CoreEvent } from '../api'
import { fakeCore, offline } from '../test/fakeCore'
import { aUser, anEvent } from '../test/records'

let core = fakeCore({})
vi.mock('../api/core', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../api/core')>()),
  callCore: (op: string, args: unknown) => core.impl(op, args),
}))

const { createPoller, familiesFor } = await import('./index')
const { toasts } = await import('../feedback/toasts')
const { useCrm } = await import('../stores/crm')

const badges = { inbox: 1, tasks: 2, queue: 3, notifications: 4 }
let seq = 0
const ev = (kind: string, extra: Partial<CoreEvent> = {}): CoreEvent => anEvent({ seq: ++seq, kind, title: `${kind} title`, ...extra })

function setup() {
  setActivePinia(createPinia())
  const crm = useCrm()
  crm.user = aUser({ id: 4, username: 'aziz', full_name: 'Aziz', role: 'agent' })
  const queryClient = new QueryClient()
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { render: () => null } }] })
  const families = ['leads', 'lead', 'today', 'tasks', 'calls-queue', 'conversations', 'thread', 'outbox', 'message-stats', 'campaigns', 'campaign', 'activities', 'automations', 'calls', 'overview']
  for (const f of families) queryClient.setQueryData([f], 1)
  const poller = createPoller({ crm, queryClient, router })
  const stale = () => families.filter((f) => queryClient.getQueryState([f])?.isInvalidated).sort()
  return { crm, queryClient, router, poller, stale }
}

beforeEach(() => {
  for (const t of [...toasts.list]) toasts.dismiss(t.id)
  core = fakeCore({ 'catalog.get': { stages: [], sources: [], courses: [], users: [] }, 'settings.get': {}, 'workspace.status': { mode: 'sample' } })
})

describe('event families', () => {
  it('refreshes only the families of task and message events', () => {
    const f = familiesFor([ev('task.changed'), ev('message.received')])
    expect([...(f as Set<string>)].sort()).toEqual(
      ['tasks', 'today', 'lead', 'calls-queue', 'conversations', 'thread', 'outbox', 'message-stats', 'campaigns', 'campaign', 'activities'].sort(),
    )
  })
  it('refreshes everything for a kind without an entry', () => {
    expect(familiesFor([ev('lead.updated'), ev('sync.failed')])).toBe('all')
  })
})

describe('one poll', () => {
  it('first asks from -1, learns the number and badges, and shows nothing', async () => {
    const { poller, crm, stale } = setup()
    core.set('events.since', { seq: 41, events: [ev('lead.created', { notify: true })], badges })
    await poller.poll()
    expect(core.calls.find((c) => c.op === 'events.since')?.args).toEqual({ seq: -1 })
    expect(poller.seq).toBe(41)
    expect(crm.badges).toEqual(badges)
    expect(toasts.list).toHaveLength(0)
    expect(stale()).toEqual([])
  })

  it('refreshes the named families and asks from the last number next time', async () => {
    const { poller, stale } = setup()
    core.set('events.since', { seq: 10, events: [], badges })
    await poller.poll()
    core.set('events.since', { seq: 12, events: [ev('task.changed'), ev('message.received')], badges })
    await poller.poll()
    expect(core.calls.filter((c) => c.op === 'events.since').map((c) => c.args.seq)).toEqual([-1, 10])
    expect(stale()).toEqual(['activities', 'calls-queue', 'campaign', 'campaigns', 'conversations', 'lead', 'message-stats', 'outbox', 'tasks', 'thread', 'today'])
  })

  it('reloads catalogue and settings and refreshes everything after a data reset', async () => {
    const { poller, stale } = setup()
    core.set('events.since', { seq: 1, events: [], badges })
    await poller.poll()
    core.set('events.since', { seq: 2, events: [ev('campaign.progress'), ev('data.reset')], badges })
    await poller.poll()
    expect(core.ops()).toEqual(expect.arrayContaining(['catalog.get', 'settings.get']))
    expect(stale()).toHaveLength(15)
  })

  it('toasts the last three events meant for this person; calls as warnings, an action only with a lead', async () => {
    const { poller, router } = setup()
    core.set('events.since', { seq: 0, events: [], badges })
    await poller.poll()
    const events = [
      ev('lead.created', { notify: true }),
      ev('lead.created', { notify: true }),
      ev('message.received', { notify: true, user_id: 9 }), // someone else's
      ev('lead.updated', { notify: false }),
      ev('call.finished', { notify: true, lead_id: 77, body: 'Missed' }),
      ev('lead.created', { notify: true, user_id: 4 }),
      ev('task.changed', { notify: true }),
    ]
    core.set('events.since', { seq: 99, events, badges })
    await poller.poll()
    expect(toasts.list.map((t) => [t.id, t.tone])).toEqual([
      [`pulse-${events[4].seq}`, 'warning'],
      [`pulse-${events[5].seq}`, 'success'],
      [`pulse-${events[6].seq}`, 'success'],
    ])
    const [call, lead] = toasts.list
    expect(call.description).toBe('Missed')
    expect(lead.description).toBeUndefined()
    expect(lead.action).toBeUndefined()
    expect(call.action?.label).toBe('crm.common.action.openLead')
    call.action!.onClick()
    await vi.waitFor(() => expect(router.currentRoute.value.query.lead).toBe('77'))
  })

  it('ignores a failed poll and asks again from the same number', async () => {
    const { poller, crm } = setup()
    core.set('events.since', { seq: 5, events: [], badges })
    await poller.poll()
    core.set('events.since', offline())
    await poller.poll()
    core.set('events.since', { seq: 5, events: [], badges: { ...badges, inbox: 9 } })
    await poller.poll()
    expect(core.calls.filter((c) => c.op === 'events.since').map((c) => c.args.seq)).toEqual([-1, 5, 5])
    expect(crm.badges.inbox).toBe(9)
  })

  it('asks the workspace status every eighth poll; skipped ticks do not count', async () => {
    const { poller, crm } = setup()
    let release!: () => void
    core.set('events.since', () => new Promise((r) => (release = () => r({ seq: 1, events: [], badges }))))
    const first = poller.poll()
    await poller.poll() // in flight: skipped
    release()
    await first
    core.set('events.since', { seq: 1, events: [], badges })
    crm.user = null
    await poller.poll() // nobody signed in: skipped
    crm.user = aUser({ id: 4, username: 'aziz', full_name: 'Aziz', role: 'agent' })
    for (let i = 0; i < 23; i++) await poller.poll()
    expect(poller.polls).toBe(24)
    expect(core.ops().filter((op) => op === 'workspace.status')).toHaveLength(3)
  })
})
