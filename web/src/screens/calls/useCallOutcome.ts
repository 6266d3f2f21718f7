// How the call went, chosen at its end: the outcome, the stage it suggests moving the lead
// to, and for a call-back its time (in two hours unless one was chosen).
import { ref, type Ref } from 'vue'
import type { Stage } from '../../api'
import type { Outcome } from '../../vocabulary'
import { inTwoHours, moveToFor } from './live'

export interface CallOutcome {
  outcome: Ref<Outcome | null>
  callbackAt: Ref<string | null>
  moveTo: Ref<string | null>
  choose(o: Outcome | null): void
  clear(): void
}

export function useCallOutcome(deps: {
  stages: () => readonly Stage[]
  leadStageKey: () => string | null | undefined
  now?: () => number
}): CallOutcome {
  const now = deps.now ?? Date.now
  const outcome = ref<Outcome | null>(null)
  const callbackAt = ref<string | null>(null)
  const moveTo = ref<string | null>(null)
  return {
    outcome,
    callbackAt,
    moveTo,
    choose(o) {
      outcome.value = o
      moveTo.value = o ? moveToFor(o, deps.stages(), deps.leadStageKey()) : null
      if (o === 'callback') {
        if (!callbackAt.value) callbackAt.value = inTwoHours(now())
      } else callbackAt.value = null
    },
    clear() {
      outcome.value = null
      callbackAt.value = null
      moveTo.value = null
    },
  }
}
