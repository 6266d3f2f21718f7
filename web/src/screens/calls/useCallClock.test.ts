import { afterEach, describe, expect, it, vi } from 'vitest'
import { effectScope, ref } from 'vue'
import { useCallClock } from './useCallClock'

afterEach(() => vi.useRealTimers())

describe('useCallClock', () => {
  it('counts whole seconds from the call\'s start, never from the future, and shows a finished call\'s length', async () => {
    vi.useFakeTimers({ now: Date.parse('2026-12-08T10:00:00Z') })
    const finished = ref<number | null>(null)
    const scope = effectScope()
    const clock = scope.run(() => useCallClock(() => finished.value))!
    clock.startAt('2026-12-08T09:59:58Z')
    expect(clock.seconds.value).toBe(2)
    await vi.advanceTimersByTimeAsync(1500)
    expect(clock.seconds.value).toBe(3)
    clock.startAt('2026-12-08T10:05:00Z') // a start after now counts from now
    expect(clock.seconds.value).toBe(0)
    finished.value = 184
    expect(clock.seconds.value).toBe(184)
    scope.stop()
    expect(vi.getTimerCount()).toBe(0)
  })
})
