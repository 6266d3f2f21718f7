// A finished call's review may come later from the centre: while the after-call dialog is
// open the call is asked for again every few seconds, for a while after it ended, and taken
// when its review changed.
import { getCurrentScope, onScopeDispose, type Ref } from 'vue'
import type { Call } from '../../api'

export interface ReviewPollingOptions {
  /** The finished call; a changed review replaces it. */
  call: Ref<Call | null>
  /** Whether to ask on this turn (the dialog is open). */
  asking: () => boolean
  fetch: (id: number) => Promise<Call>
  everyMs?: number
  /** How long after the start it keeps asking. */
  forMs?: number
  now?: () => number
}

export function useReviewPolling(o: ReviewPollingOptions): { start(): void; stop(): void } {
  const every = o.everyMs ?? 4_000
  const span = o.forMs ?? 40_000
  const now = o.now ?? Date.now
  let timer: ReturnType<typeof setInterval> | null = null

  function stop() {
    if (timer) clearInterval(timer)
    timer = null
  }
  function start() {
    stop()
    const startedAt = now()
    timer = setInterval(async () => {
      const call = o.call.value
      if (now() - startedAt > span || !call) return stop()
      if (!o.asking()) return
      try {
        const fresh = await o.fetch(call.id)
        if (JSON.stringify(fresh.ai ?? null) !== JSON.stringify(o.call.value?.ai ?? null)) o.call.value = fresh
      } catch {
        // the next turn asks again
      }
    }, every)
  }
  if (getCurrentScope()) onScopeDispose(stop)
  return { start, stop }
}
