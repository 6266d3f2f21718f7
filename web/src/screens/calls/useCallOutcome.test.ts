import { describe, expect, it } from 'vitest'
import { aStage } from '../../test/records'
import { useCallOutcome } from './useCallOutcome'

const NOW = Date.parse('2026-12-08T10:00:00Z')

describe('useCallOutcome', () => {
  it('suggests the stage an outcome leads to, and gives a call-back a time in two hours it keeps', () => {
    const r = useCallOutcome({ stages: () => [aStage({ key: 'new', position: 1 }), aStage({ key: 'trial', position: 3 })], leadStageKey: () => 'new', now: () => NOW })
    r.choose('trial_booked')
    expect([r.moveTo.value, r.callbackAt.value]).toEqual(['trial', null])
    r.choose('callback')
    expect([r.moveTo.value, r.callbackAt.value]).toEqual([null, '2026-12-08T12:00:00Z'])
    r.callbackAt.value = '2026-12-09T05:00:00Z'
    r.choose('callback')
    expect(r.callbackAt.value).toBe('2026-12-09T05:00:00Z')
    r.choose('no_answer')
    expect(r.callbackAt.value).toBeNull()
  })
})
