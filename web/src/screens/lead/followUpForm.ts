// The follow-up dialog's working copy, its quick due choices and what it sends.

import { addDays, todayIn, zonedInstant } from '@orrinvale/kit'

export const DUE_CHOICES = ['2h', 'tomorrow', '3d', 'week'] as const
export type DueChoice = (typeof DUE_CHOICES)[number]

const FIVE_MINUTES = 300_000
const wholeSeconds = (iso: string) => iso.replace(/\.\d+Z$/, 'Z')

/** The due instant of a quick choice, as UTC text with whole seconds. */
export function dueFor(choice: DueChoice, now: number, zone: string): string {
  if (choice === '2h') return wholeSeconds(new Date(Math.ceil((now + 7_200_000) / FIVE_MINUTES) * FIVE_MINUTES).toISOString())
  const days = choice === 'tomorrow' ? 1 : choice === '3d' ? 3 : 7
  return wholeSeconds(zonedInstant(addDays(todayIn(zone, now), days), '10:00', zone))
}

export const QUICK_TASKS = [
  { key: 'callBack', kind: 'call' },
  { key: 'priceList', kind: 'follow_up' },
  { key: 'confirmTrial', kind: 'trial' },
  { key: 'decision', kind: 'follow_up' },
] as const

export const PRIORITIES = ['low', 'normal', 'high'] as const

export interface FollowUpForm {
  title: string
  kind: string
  leadId: number | null
  assigneeId: number | null
  dueAt: string | null
  choice: DueChoice | null
  priority: string
  note: string
}

export function blankFollowUp(leadId: number | null, me: number | null, now: number, zone: string): FollowUpForm {
  return { title: '', kind: 'follow_up', leadId, assigneeId: me, dueAt: dueFor('tomorrow', now, zone), choice: 'tomorrow', priority: 'normal', note: '' }
}

export interface TaskLike {
  title: string
  kind: string
  lead_id: number | null
  assignee_id: number | null
  due_at: string | null
  priority: string
  note: string | null
}

export function followUpFromTask(t: TaskLike): FollowUpForm {
  return {
    title: t.title ?? '',
    kind: t.kind ?? 'follow_up',
    leadId: t.lead_id ?? null,
    assigneeId: t.assignee_id ?? null,
    dueAt: t.due_at ?? null,
    choice: null,
    priority: t.priority ?? 'normal',
    note: t.note ?? '',
  }
}

export interface FollowUpErrors {
  title?: 'title'
  due?: 'due'
}

export function checkFollowUp(f: FollowUpForm): FollowUpErrors {
  const e: FollowUpErrors = {}
  if (f.title.trim() === '') e.title = 'title'
  if (!f.dueAt) e.due = 'due'
  return e
}

/** The fields sent; a new follow-up also names its lead, an edit never moves it. */
export function followUpFields(f: FollowUpForm, me: number | null) {
  return {
    title: f.title.trim(),
    kind: f.kind,
    priority: f.priority,
    due_at: f.dueAt,
    note: f.note.trim(),
    assignee_id: f.assigneeId ?? me,
  }
}
