import { afterEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import { pause, useDisplayQueue } from './useDisplayQueue'

afterEach(() => vi.useRealTimers())

describe('useDisplayQueue', () => {
  it('shows queued things one after another, each after the one before has finished', async () => {
    vi.useFakeTimers()
    const seen: string[] = []
    const q = useDisplayQueue()
    q.push(() => void seen.push('agent'))
    q.push(() => pause(1000))
    q.push(() => void seen.push('family'))
    await vi.advanceTimersByTimeAsync(500)
    expect(seen).toEqual(['agent'])
    await vi.advanceTimersByTimeAsync(500)
    expect(seen).toEqual(['agent', 'family'])
  })

  it('drops what is left on a reset, and shows what the new call queues', async () => {
    vi.useFakeTimers()
    const seen: string[] = []
    const q = useDisplayQueue()
    q.push(() => pause(1000))
    q.push(() => void seen.push('old call'))
    q.reset()
    q.push(() => void seen.push('new call'))
    await vi.advanceTimersByTimeAsync(2000)
    expect(seen).toEqual(['new call'])
  })

  it('runs nothing more once the screen that made it is gone', async () => {
    vi.useFakeTimers()
    const seen: string[] = []
    const scope = effectScope()
    const q = scope.run(() => useDisplayQueue())!
    q.push(() => pause(1000))
    q.push(() => void seen.push('late'))
    scope.stop()
    await vi.advanceTimersByTimeAsync(2000)
    expect(seen).toEqual([])
  })

  it('lets the end of a call wait for what is shown, but not longer than it says', async () => {
    vi.useFakeTimers()
    const q = useDisplayQueue()
    q.push(() => pause(10_000))
    let drained = false
    void q.drained(1500).then(() => (drained = true))
    await vi.advanceTimersByTimeAsync(1499)
    expect(drained).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(drained).toBe(true)
  })
})
