import { afterEach, describe, expect, it, vi } from 'vitest'
import { effectScope, shallowRef } from 'vue'
import type { Call } from '../../api'
import { aCall, aReview } from '../../test/records'
import { useReviewPolling } from './useReviewPolling'

afterEach(() => vi.useRealTimers())

function polling(asking = { value: true }) {
  const call = shallowRef<Call | null>(aCall({ id: 7 }))
  let answer: Call = aCall({ id: 7 })
  const fetch = vi.fn(async () => answer)
  const scope = effectScope()
  const p = scope.run(() => useReviewPolling({ call, asking: () => asking.value, fetch }))!
  return { call, fetch, p, scope, answer: (c: Call) => (answer = c) }
}

describe('useReviewPolling', () => {
  it('asks every 4 s while the dialog is open and takes the call only when its review changed', async () => {
    vi.useFakeTimers()
    const asking = { value: true }
    const r = polling(asking)
    const first = r.call.value
    r.p.start()
    await vi.advanceTimersByTimeAsync(4000)
    expect(r.fetch).toHaveBeenCalledTimes(1)
    expect(r.call.value).toBe(first) // the same review: the shown call stays
    asking.value = false
    await vi.advanceTimersByTimeAsync(8000)
    expect(r.fetch).toHaveBeenCalledTimes(1) // closed dialog: no asking
    asking.value = true
    const graded = aCall({ id: 7, ai: aReview({ grade: 'A', score: 91 }) })
    r.answer(graded)
    await vi.advanceTimersByTimeAsync(4000)
    expect(r.call.value).toBe(graded)
  })

  it('gives up 40 s after it began, and when the screen goes', async () => {
    vi.useFakeTimers()
    const r = polling()
    r.p.start()
    await vi.advanceTimersByTimeAsync(60_000)
    expect(r.fetch).toHaveBeenCalledTimes(10) // 4 s, 8 s, ... 40 s
    const again = polling()
    again.p.start()
    again.scope.stop()
    await vi.advanceTimersByTimeAsync(8000)
    expect(again.fetch).not.toHaveBeenCalled()
  })

  it('asks again on the next turn after a failed ask', async () => {
    vi.useFakeTimers()
    const r = polling()
    r.fetch.mockRejectedValueOnce(new Error('offline'))
    r.p.start()
    await vi.advanceTimersByTimeAsync(8000)
    expect(r.fetch).toHaveBeenCalledTimes(2)
  })
})
