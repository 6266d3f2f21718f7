import { beforeEach, describe, expect, it, vi } from 'vitest'

const calls: Array<[string, unknown]> = []
vi.mock('./core', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./core')>()),
  callCore: vi.fn(async (op: string, args: unknown) => {
    calls.push([op, args])
    return null
  }),
}))

const { api } = await import('./index')

beforeEach(() => {
  calls.length = 0
})

async function sent(run: () => Promise<unknown>) {
  calls.length = 0
  await run()
  expect(calls).toHaveLength(1)
  return calls[0]
}

describe('argument shapes', () => {
  it.each<[string, () => Promise<unknown>, string, unknown]>([
    ['workspace.status without a language', () => api.workspace.status(), 'workspace.status', {}],
    ['workspace.status in Russian', () => api.workspace.status('ru'), 'workspace.status', { lang: 'ru' }],
    ['leads.move without a reason', () => api.leads.move(5, 'lost'), 'leads.move', { id: 5, stage_key: 'lost', lost_reason: null }],
    ['pulse.readNotices for all', () => api.pulse.readNotices(), 'notices.read', { id: null }],
    ['pulse.readNotices for one', () => api.pulse.readNotices(7), 'notices.read', { id: 7 }],
    ['auth.login with an empty new password', () => api.auth.login('lola', 'pw', ''), 'auth.login', { username: 'lola', password: 'pw' }],
    ['auth.login with a new password', () => api.auth.login('lola', 'pw', 'fresh-pass-1'), 'auth.login', { username: 'lola', password: 'pw', new_password: 'fresh-pass-1' }],
    ['calls.finish flattens the result', () => api.calls.finish(3, { outcome: 'interested', duration_sec: 61 }), 'calls.finish', { id: 3, outcome: 'interested', duration_sec: 61 }],
    ['calls.start without a script', () => api.calls.start(9), 'calls.start', { lead_id: 9, script_id: null }],
    ['tasks.complete defaults to done', () => api.tasks.complete(4), 'tasks.complete', { id: 4, done: true }],
    ['messages.stats defaults to 30 days', () => api.messages.stats(), 'messages.stats', { days: 30 }],
    ['reports.overview defaults', () => api.reports.overview(), 'reports.overview', { days: 30, owner_id: null }],
    ['ai.ask without a conversation', () => api.ai.ask('why?'), 'ai.ask', { text: 'why?', conversation_id: null }],
    ['leads.list sends the query as the whole object', () => api.leads.list({ limit: 300, sort: '-updated_at' }), 'leads.list', { limit: 300, sort: '-updated_at' }],
    ['leads.list defaults to an empty query', () => api.leads.list(), 'leads.list', {}],
    ['users.remove maps to users.delete', () => api.users.remove(2), 'users.delete', { id: 2 }],
    ['settings.pulse maps to demo.pulse', () => api.settings.pulse('reply'), 'demo.pulse', { kind: 'reply' }],
    ['linkCentre without a new password', () => api.workspace.linkCentre('kelvara.uz', 'lola', 'pw'), 'workspace.link_centre', { url: 'kelvara.uz', username: 'lola', password: 'pw' }],
    ['linkCentre in the new-password step', () => api.workspace.linkCentre('kelvara.uz', 'lola', 'pw', 'new-pass-123'), 'workspace.link_centre', { url: 'kelvara.uz', username: 'lola', password: 'pw', new_password: 'new-pass-123' }],
    ['files.save', () => api.files.save('a.csv', 'QQ=='), 'files.save', { name: 'a.csv', data_base64: 'QQ==' }],
  ])('%s', async (_name, run, op, args) => {
    expect(await sent(run)).toEqual([op, args])
  })
})

// The core's own list of operations, read from its sources: every dotted name written as
// a dispatch key (`arms["x.y"]`, `{"x.y", ...}`) or matched by name (`op == "x.y"`) in a
// source that keeps a table of operations or dispatches them by name.
const SOURCES = import.meta.glob<string>('../../../src/**/*.{cpp,h}', { query: '?raw', import: 'default', eager: true })

function coreOperations(): string[] {
  const names = new Set<string>()
  for (const text of Object.values(SOURCES)) {
    if (!text.includes('OpTable') && !text.includes('unknown_operation(op)')) continue
    for (const m of text.matchAll(/(?:\["|\{"|op == ")([a-z]+)\.([a-z_]+)"/g)) names.add(`${m[1]}.${m[2]}`)
  }
  return [...names].sort()
}

describe('the operation object', () => {
  it('reaches every operation the core lists, each from exactly one method', async () => {
    const file = new File([new Uint8Array(4)], 'call.webm', { type: 'audio/webm' })
    const reached: string[] = []
    for (const group of Object.values(api)) {
      for (const method of Object.values(group) as Array<(...a: unknown[]) => Promise<unknown>>) {
        calls.length = 0
        await method(1, file, 1, 1)
        reached.push(...calls.map(([op]) => op))
      }
    }
    const core = coreOperations()
    // the sources were found and read: the router's namespaces and the desk's own table
    expect(core).toEqual(expect.arrayContaining(['auth.login', 'leads.list', 'messages.send', 'centre.status']))
    expect(new Set(reached).size).toBe(reached.length)
    expect(reached.filter((op) => !core.includes(op))).toEqual([])
    expect(core.filter((op) => !reached.includes(op))).toEqual([])
  })

  it('refuses a recording over 50 MB before reading it, and sends one of exactly 50 MB', async () => {
    const big = { size: 52_428_801, name: 'x.webm', type: 'audio/webm' } as File
    await expect(api.recordings.uploadData(1, big, 10)).rejects.toMatchObject({ code: 'invalid', message: 'The recording is larger than 50 MB.' })
    expect(calls).toHaveLength(0)
    // A file that reports exactly 50 MB (its few real bytes keep the test fast).
    class FiftyMegabytes extends File {
      get size() {
        return 52_428_800
      }
    }
    const exact = new FiftyMegabytes([new Uint8Array(3)], 'y.webm', { type: 'audio/webm' })
    const [op, args] = await sent(() => api.recordings.uploadData(2, exact, 12))
    expect(op).toBe('recordings.upload_data')
    expect(args).toMatchObject({ call_id: 2, name: 'y.webm', mime: 'audio/webm', duration_sec: 12 })
    expect((args as { data_base64: unknown }).data_base64).toBe('AAAA')
  })
})
