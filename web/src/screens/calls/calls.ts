// The call list's own arithmetic: today's four figures, the history's sorting and CSV,
// and the tone of a queue entry's reason.
import type { StatusTone } from '@orrinvale/kit'
import type { Call } from '../../api'
import { isAnswered, stepIdsOf } from '../shared/callText'

export interface TodayFigures {
  calls: number
  /** Answered calls in whole percent; null without calls. */
  answered: number | null
  talkMinutes: number
  /** Mean Mentra score of the reviewed calls; null when none has a review. */
  score: number | null
}

/** Same calendar day on the computer's own clock. */
function sameLocalDay(instant: string | null | undefined, now: Date): boolean {
  if (!instant) return false
  const d = new Date(instant)
  if (Number.isNaN(d.getTime())) return false
  return d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate()
}

export function todayFigures(calls: readonly Call[], now: Date): TodayFigures {
  const today = calls.filter((c) => sameLocalDay(c.started_at, now))
  const answered = today.filter((c) => isAnswered(c.outcome)).length
  const seconds = today.reduce((sum, c) => sum + (Number(c.duration_sec) || 0), 0)
  const scores = today.map((c) => c.ai?.score).filter((s): s is number => typeof s === 'number' && Number.isFinite(s))
  return {
    calls: today.length,
    answered: today.length ? (answered / today.length) * 100 : null,
    talkMinutes: Math.round(seconds / 60),
    score: scores.length ? Math.round(scores.reduce((a, b) => a + b, 0) / scores.length) : null,
  }
}

export const QUEUE_TONE: Record<string, StatusTone> = {
  new: 'danger',
  callback: 'warning',
  retry: 'neutral',
  trial: 'success',
  hot: 'primary',
  follow_up: 'neutral',
}
export const queueTone = (kind: string): StatusTone => QUEUE_TONE[kind] ?? 'neutral'

type SortKey = 'duration' | 'grade' | 'lead' | 'started'
const SORT_VALUE: Record<SortKey, (c: Call) => number | string> = {
  duration: (c) => Number(c.duration_sec) || 0,
  // A call without a review sorts below every reviewed one.
  grade: (c) => (typeof c.ai?.score === 'number' ? c.ai.score : -1),
  lead: (c) => (c.lead_name ?? '').toLowerCase(),
  started: (c) => c.started_at ?? '',
}

/** The history in the table's order: a key, "-" in front for descending; newest first by default. */
export function sortCalls(calls: readonly Call[], ordering: string): Call[] {
  const desc = ordering.startsWith('-')
  const key = (desc ? ordering.slice(1) : ordering) as SortKey
  const value = SORT_VALUE[key] ?? SORT_VALUE.started
  const dir = SORT_VALUE[key] ? (desc ? -1 : 1) : -1
  return [...calls].sort((a, b) => {
    const x = value(a)
    const y = value(b)
    const c = typeof x === 'number' && typeof y === 'number' ? x - y : String(x).localeCompare(String(y))
    return c !== 0 ? dir * c : b.id - a.id
  })
}

export function stepsOf(c: Call): { done: number; total: number } {
  return { done: stepIdsOf(c.steps_done).length, total: Number(c.steps_total) || 0 }
}

/** The script cell of the CSV: the name and, when the call had steps, "(done/total)". */
export function scriptCsv(c: Call): string {
  if (!c.script_name) return ''
  const { done, total } = stepsOf(c)
  return total > 0 ? `${c.script_name} (${done}/${total})` : c.script_name
}

export function gradeCsv(c: Call): string {
  const ai = c.ai
  if (!ai || !ai.grade) return ''
  return typeof ai.score === 'number' ? `${ai.grade} ${Math.round(ai.score)}` : ai.grade
}
