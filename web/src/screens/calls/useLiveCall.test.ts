import { afterEach, describe, expect, it, vi } from 'vitest'
import { effectScope, ref } from 'vue'
import type { Call, Script } from '../../api'
import { engine, fakeCore, type Args } from '../../test/fakeCore'
import { aCall, aLead, aStage } from '../../test/records'

let core = fakeCore({})
vi.mock('../../api/core', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../api/core')>()),
  callCore: (op: string, args: unknown) => core.impl(op, args),
}))
const { useLiveCall } = await import('./useLiveCall')

const NOW = Date.parse('2026-12-08T10:00:00Z')
const script: Script = {
  id: 3, name: 'Trial lesson invitation', purpose: 'trial_invite', description: '', language: 'en', active: true, updated_at: '',
  external_id: null, usage_count: 0, success_rate: 0,
  steps: [{ id: 't1', title: 'Greeting', say: 'Hello Zarina' }, { id: 't2', title: 'Offer', say: 'A free trial lesson' }],
  objections: [{ id: 'o1', trigger: "It's expensive", reply: 'Twelve lessons a month', tip: 'Break the price into lessons' }],
}
const started = aCall({ id: 40, lead_id: 9, started_at: '2026-12-08T09:59:30Z', script_id: 3 })

function liveCall(answers: Record<string, unknown> = {}) {
  core = fakeCore({
    'scripts.for_lead': script,
    'calls.start': started,
    'calls.say': (a: Args) => ({ steps_done: [a.step_id], client_line: { at: 5, who: 'client', text: 'Yes, hello' }, hint: 'Ask about the goal' }),
    'calls.objection': { steps_done: ['t1'], client_line: null, hint: null },
    'calls.finish': (a: Args) => aCall({ ...started, outcome: String(a.outcome), duration_sec: Number(a.duration_sec) }),
    'calls.queue': [{ lead: aLead({ id: 9 }) }, { lead: aLead({ id: 12, full_name: 'Next family' }), script_id: 1 }],
    'calls.cancel': null,
    ...answers,
  })
  const confirm = vi.fn(async (): Promise<{ reason: string } | null> => ({ reason: '' }))
  const toast = { error: vi.fn(), warning: vi.fn(), success: vi.fn() }
  const refresh = vi.fn(async () => {})
  const scope = effectScope()
  const c = scope.run(() =>
    useLiveCall({
      leadId: ref(9), t: (k) => k, confirm, toast, refresh,
      stages: () => [aStage({ key: 'new', position: 1 }), aStage({ id: 2, key: 'trial', position: 3 })],
      leadStageKey: () => 'new', queueUser: () => 2, now: () => NOW,
    }),
  )!
  return { c, confirm, toast, refresh, scope }
}

afterEach(() => vi.useRealTimers())

describe('useLiveCall', () => {
  it('opens with the lead\'s script and the call, its clock counting from the call\'s start', async () => {
    const { c } = liveCall()
    await c.start(null, false)
    expect(core.calls.slice(0, 2)).toEqual([
      { op: 'scripts.for_lead', args: { lead_id: 9, script_id: null } },
      { op: 'calls.start', args: { lead_id: 9, script_id: 3 } },
    ])
    expect([c.starting.value, c.script.value?.id, c.call.value?.id, c.clock.seconds.value]).toEqual([false, 3, 40, 30])
  })

  it('calls without a script when the lead has none, and shows why it could not start otherwise', async () => {
    const { c } = liveCall({ 'scripts.for_lead': engine('not_found', 'No script.') })
    await c.start(null, false)
    expect([c.noScript.value, core.calls[1].args]).toEqual([true, { lead_id: 9, script_id: null }])
    const asked = liveCall({ 'scripts.for_lead': engine('not_found', 'That record no longer exists.') })
    await asked.c.start(5, false)
    expect([asked.c.failure.value, asked.c.call.value]).toEqual(['That record no longer exists.', null])
  })

  it('shows the said line, the family listening, its answer and the hint one after another', async () => {
    vi.useFakeTimers()
    const { c } = liveCall()
    await c.start(null, false)
    await c.sayIt()
    expect(core.calls.at(-1)).toEqual({ op: 'calls.say', args: { id: 40, step_id: 't1' } })
    expect(c.progress.current.value?.id).toBe('t2')
    await vi.advanceTimersByTimeAsync(0)
    expect([c.lines.value.map((l) => l.text), c.listening.value]).toEqual([['Hello Zarina'], true])
    await vi.advanceTimersByTimeAsync(1000)
    expect([c.lines.value.map((l) => l.text), c.listening.value, c.hint.value]).toEqual([['Hello Zarina', 'Yes, hello'], false, 'Ask about the goal'])
  })

  it('answers an objection with the family\'s words and the reply, its tip standing in for a missing hint', async () => {
    const { c } = liveCall()
    await c.start(null, false)
    c.progress.toggleObjection('o1')
    await c.answerObjection()
    await vi.waitFor(() => expect(c.lines.value.map((l) => [l.who, l.text])).toEqual([['client', "It's expensive"], ['agent', 'Twelve lessons a month']]))
    expect([c.hint.value, [...c.progress.used.value], c.progress.objection.value]).toEqual(['Break the price into lessons', ['o1'], null])
  })

  it('ends with the outcome, opens the review and finds the next lead that is not this one', async () => {
    const { c, refresh } = liveCall()
    await c.start(null, false)
    c.notes.value = ' Trial on Saturday '
    c.result.choose('trial_booked')
    expect(c.result.moveTo.value).toBe('trial')
    await c.endCall()
    expect(core.calls.find((x) => x.op === 'calls.finish')?.args).toEqual({
      id: 40, outcome: 'trial_booked', notes: 'Trial on Saturday', callback_at: null, stage_key: 'trial', duration_sec: 30,
    })
    expect([c.ended.value, c.dialogOpen.value, c.clock.seconds.value]).toEqual([true, true, 30])
    expect(refresh).toHaveBeenCalledWith('calls', 'calls-queue', 'lead', 'leads', 'today', 'tasks')
    await vi.waitFor(() => expect(c.next.value?.lead.id).toBe(12))
  })

  it('asks for a time before ending a call-back without one', async () => {
    const { c, toast } = liveCall()
    await c.start(null, false)
    c.result.choose('callback')
    expect(c.result.callbackAt.value).toBe('2026-12-08T12:00:00Z')
    c.result.callbackAt.value = null
    await c.endCall()
    expect(toast.warning).toHaveBeenCalledWith('crm.calls.live.chooseCallback')
    expect(core.ops()).not.toContain('calls.finish')
  })

  it('discards a live call on leaving once the person agrees, and a call that started after they left', async () => {
    const { c, confirm } = liveCall()
    await c.start(null, false)
    confirm.mockResolvedValueOnce(null)
    expect(await c.mayLeave()).toBe(false)
    expect(await c.mayLeave()).toBe(true)
    expect(core.calls.at(-1)).toEqual({ op: 'calls.cancel', args: { id: 40 } })
    expect(await c.mayLeave()).toBe(true) // nothing live any more: no question
    expect(confirm).toHaveBeenCalledTimes(2)

    let startNow: (call: Call) => void = () => {}
    const late = liveCall({ 'calls.start': () => new Promise<Call>((r) => (startNow = r)) })
    const opening = late.c.start(null, false)
    await vi.waitFor(() => expect(core.ops()).toContain('calls.start'))
    late.scope.stop()
    startNow(started)
    await opening
    expect([core.calls.at(-1), late.c.call.value]).toEqual([{ op: 'calls.cancel', args: { id: 40 } }, null])
  })
})
