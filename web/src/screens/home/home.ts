// The home screen's own small rules: the greeting by the hour, the goal circles and the
// agent's day in one line.
import { partOfDay, type PartOfDay } from '@orrinvale/kit'

/** The first word of a full name, leading blanks ignored; empty without a name. */
export function firstName(fullName: string | null | undefined): string {
  return (fullName ?? '').trim().split(/\s+/)[0] ?? ''
}

export const GREETING_KEY: Record<PartOfDay, string> = {
  morning: 'crm.home.greeting.morning',
  afternoon: 'crm.home.greeting.afternoon',
  evening: 'crm.home.greeting.evening',
  night: 'crm.home.greeting.night',
}

/** The greeting's key for an instant, read at the centre's own clock in Tashkent. */
export function greetingKey(now: number): string {
  return GREETING_KEY[partOfDay('Asia/Tashkent', now)]
}

/** A goal circle: filled to min(value, max(1, target)) of max(1, target). */
export function goalRing(value: number, target: number): { value: number; max: number } {
  const max = Math.max(1, target)
  return { value: Math.min(Math.max(0, value), max), max }
}

export interface DayCounts {
  queue: number
  followUps: number
}
