// The live call's clock: whole seconds since the call started, ticking every second while
// the screen is shown; a finished call shows its own length instead.
import { computed, getCurrentScope, onScopeDispose, ref, type ComputedRef, type Ref } from 'vue'

export interface CallClock {
  /** The page's time, moved every second. */
  nowMs: Ref<number>
  seconds: ComputedRef<number>
  /** Counts from the call's start (never after now), or from now without one. */
  startAt(startedAt: string | null | undefined): void
}

export function useCallClock(finishedSeconds: () => number | null, now: () => number = Date.now): CallClock {
  const nowMs = ref(now())
  const startMs = ref(now())
  const ticker = setInterval(() => (nowMs.value = now()), 1000)
  if (getCurrentScope()) onScopeDispose(() => clearInterval(ticker))
  return {
    nowMs,
    seconds: computed(() => finishedSeconds() ?? Math.max(0, Math.floor((nowMs.value - startMs.value) / 1000))),
    startAt(startedAt) {
      const at = Date.parse(startedAt ?? '')
      startMs.value = Number.isFinite(at) ? Math.min(at, now()) : now()
    },
  }
}
