// The live call's rules that need no screen: the script id of the address, the next step
// to say, the stage an outcome suggests, the call-back chips and which keyboard focus keeps
// Space and Enter for itself.
import { addDays, todayIn, zonedInstant } from '@orrinvale/kit'
import type { Stage } from '../../api'

/** `?script` counts only as a positive whole number. */
export function scriptIdOf(raw: unknown): number | null {
  const v = Array.isArray(raw) ? raw[0] : raw
  if (typeof v !== 'string' || !/^\d+$/.test(v)) return null
  const n = Number(v)
  return n > 0 && Number.isSafeInteger(n) ? n : null
}

/** The first step after `from` that is not covered, or `ids.length` (past the last step). */
export function nextUncovered(ids: readonly string[], covered: ReadonlySet<string>, from: number): number {
  for (let i = from + 1; i < ids.length; i++) if (!covered.has(ids[i])) return i
  return ids.length
}

const OUTCOME_STAGE: Record<string, string> = { trial_booked: 'trial', enrolled: 'enrolled' }

/**
 * The "Move to" choice an outcome brings: the trial stage for a booked trial, the enrolled
 * stage for an enrolment, when that stage exists and lies ahead of the lead's; else none.
 */
export function moveToFor(outcome: string, stages: readonly Stage[], leadStageKey: string | null | undefined): string | null {
  const key = OUTCOME_STAGE[outcome]
  if (!key) return null
  const target = stages.find((s) => s.key === key)
  if (!target) return null
  const current = leadStageKey ? stages.find((s) => s.key === leadStageKey) : undefined
  return !current || target.position > current.position ? key : null
}

/** An instant as the core stores it: UTC, whole seconds, "Z". */
export function wholeSecondsUtc(instant: string | number | Date): string {
  return new Date(instant).toISOString().replace(/\.\d{3}Z$/, 'Z')
}

export function inTwoHours(now: number): string {
  return wholeSecondsUtc(now + 2 * 3600_000)
}

/** Tomorrow at 10:00 in the workspace's zone. */
export function tomorrowAtTen(now: number, zone: string): string {
  return wholeSecondsUtc(zonedInstant(addDays(todayIn(zone, now), 1), '10:00', zone))
}

const KEEPS_KEYS = new Set(['button', 'combobox', 'radio', 'switch', 'option'])

/** Focus on a button, a link or a control of these roles keeps Space and Enter. */
export function focusKeepsKeys(el: Element | null): boolean {
  if (!el) return false
  const tag = el.tagName
  if (tag === 'BUTTON' || tag === 'A' || tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') return true
  if ((el as HTMLElement).isContentEditable) return true
  const role = el.getAttribute('role')
  return role !== null && KEEPS_KEYS.has(role)
}
