// How far the live call is through its script: the step on screen, the steps covered (said,
// by the core's word), the ones still open at the end, and the family's objections with the
// open one and those already answered.
import { computed, ref, toValue, type ComputedRef, type MaybeRefOrGetter, type Ref } from 'vue'
import type { Script, ScriptObjection, ScriptStep } from '../../api'
import { nextUncovered } from './live'

export interface ScriptProgress {
  steps: ComputedRef<ScriptStep[]>
  objections: ComputedRef<ScriptObjection[]>
  /** The index of the step on screen; `steps.length` past the last one. */
  index: Ref<number>
  covered: Ref<ReadonlySet<string>>
  current: ComputedRef<ScriptStep | null>
  atEnd: ComputedRef<boolean>
  /** The steps not covered yet, with their index. */
  uncovered: ComputedRef<Array<{ s: ScriptStep; i: number }>>
  openObjection: Ref<string | null>
  objection: ComputedRef<ScriptObjection | null>
  used: Ref<ReadonlySet<string>>
  /** A new call: what the core counts as covered, the first step, no objection open or used. */
  restart(covered: readonly string[]): void
  /** The core's covered steps after a line was said; the step on screen moves to the next uncovered one. */
  said(covered: Iterable<string>): void
  /** Moves past a covered step on screen, to the next uncovered one. */
  advance(): void
  skip(): void
  back(): void
  goTo(index: number): void
  toggleObjection(id: string): void
  /** An objection was answered: it counts as used and closes. */
  answered(id: string): void
}

export function useScriptProgress(script: MaybeRefOrGetter<Script | null>): ScriptProgress {
  const steps = computed(() => toValue(script)?.steps ?? [])
  const objections = computed(() => toValue(script)?.objections ?? [])
  const stepIds = computed(() => steps.value.map((s) => s.id))
  const index = ref(0)
  const covered = ref<ReadonlySet<string>>(new Set())
  const openObjection = ref<string | null>(null)
  const used = ref<ReadonlySet<string>>(new Set())

  const current = computed(() => steps.value[index.value] ?? null)
  const atEnd = computed(() => steps.value.length > 0 && index.value >= steps.value.length)
  const uncovered = computed(() => steps.value.map((s, i) => ({ s, i })).filter(({ s }) => !covered.value.has(s.id)))
  const objection = computed(() => objections.value.find((o) => o.id === openObjection.value) ?? null)

  const advance = () => void (index.value = nextUncovered(stepIds.value, covered.value, index.value))
  return {
    steps,
    objections,
    index,
    covered,
    current,
    atEnd,
    uncovered,
    openObjection,
    objection,
    used,
    restart(done) {
      covered.value = new Set(done)
      index.value = 0
      openObjection.value = null
      used.value = new Set()
    },
    said(done) {
      covered.value = new Set(done)
      advance()
    },
    advance,
    skip: () => void (index.value = Math.min(steps.value.length, index.value + 1)),
    back: () => void (index.value = Math.max(0, index.value - 1)),
    goTo: (i) => void (index.value = i),
    toggleObjection: (id) => void (openObjection.value = openObjection.value === id ? null : id),
    answered(id) {
      used.value = new Set([...used.value, id])
      openObjection.value = null
    },
  }
}
