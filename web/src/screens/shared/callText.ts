// Small rules every call screen draws with: who talked how much, the tone of a rubric
// mark and of the steps covered, the mood of a call and the time of a transcript line.
import type { Tone } from '@orrinvale/kit'
import type { TranscriptLine } from '../../api'
import { ANSWERED_OUTCOMES, OUTCOME_META, type Outcome } from '../../vocabulary'

export type { TranscriptLine }

export function isOutcome(value: unknown): value is Outcome {
  return typeof value === 'string' && Object.hasOwn(OUTCOME_META, value)
}

/** The call reached the family. */
export function isAnswered(outcome: unknown): boolean {
  return (ANSWERED_OUTCOMES as readonly unknown[]).includes(outcome)
}

export interface TalkShare {
  /** The agent's share in whole percent. */
  agent: number
  verdict: 'over' | 'much' | 'family' | 'balanced'
  tone: Tone
}

export function talkShare(ratio: unknown): TalkShare | null {
  const r = typeof ratio === 'number' && Number.isFinite(ratio) ? ratio : null
  if (r === null) return null
  const p = Math.round(100 * Math.min(1, Math.max(0, r)))
  if (p > 65) return { agent: p, verdict: 'over', tone: 'danger' }
  if (p > 55) return { agent: p, verdict: 'much', tone: 'warning' }
  if (p < 30) return { agent: p, verdict: 'family', tone: 'warning' }
  return { agent: p, verdict: 'balanced', tone: 'success' }
}

/** A rubric mark out of 10. */
export function rubricTone(score: number): Tone {
  if (score >= 8) return 'success'
  if (score >= 6) return 'primary'
  if (score >= 4) return 'warning'
  return 'danger'
}

/** The share of a script's steps that were covered. */
export function stepsTone(done: number, total: number): Tone {
  const share = total > 0 ? (done / total) * 100 : 0
  if (share >= 80) return 'success'
  if (share >= 50) return 'warning'
  return 'danger'
}

// The review says "negative" for a tense call.
export const SENTIMENT_TONE: Record<string, Tone> = { positive: 'success', neutral: 'neutral', negative: 'danger' }

/** Minutes and two-digit seconds of a line's place in the call. */
export function lineTime(at: unknown): string {
  const s = Math.max(0, Math.floor(typeof at === 'number' && Number.isFinite(at) ? at : 0))
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`
}

/** The transcript of a call as lines; anything that is not a line is left out. */
export function transcriptOf(value: unknown): TranscriptLine[] {
  if (!Array.isArray(value)) return []
  return value.filter(
    (l): l is TranscriptLine => !!l && typeof l === 'object' && typeof (l as TranscriptLine).text === 'string',
  )
}

/** The step ids a call covered. */
export function stepIdsOf(value: unknown): string[] {
  return Array.isArray(value) ? value.map((v) => String(v)) : []
}

/** The number as a tel: link wants it: digits and "+" only. */
export const telHref = (phone: string | null | undefined) => `tel:${(phone ?? '').replace(/[^\d+]/g, '')}`
