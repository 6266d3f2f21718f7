// How the Follow-ups screen cuts the open list into overdue, today and later, and
// the day groups of each view.

import { dayOf } from '@orrinvale/kit'
import { TASK_KIND_META, type TaskKind } from '../../vocabulary'

export interface TaskRow {
  id: number
  lead_id: number | null
  assignee_id: number
  title: string
  kind: string
  priority: string
  due_at: string
  done_at: string | null
  note: string
  lead_name: string | null
  lead_phone: string | null
  assignee_name: string
  [key: string]: unknown
}

export const VIEWS = ['today', 'overdue', 'upcoming', 'done'] as const
export type View = (typeof VIEWS)[number]

export interface OpenSplit {
  overdue: TaskRow[]
  today: TaskRow[]
  upcoming: TaskRow[]
}

const byText = <T>(key: (x: T) => string) => (a: T, b: T) => {
  const x = key(a)
  const y = key(b)
  return x < y ? -1 : x > y ? 1 : 0
}

/** Overdue: due before now; today: not overdue and due on or before today; upcoming: due after today. */
export function splitOpen(open: readonly TaskRow[], now: number, today: string, zone: string): OpenSplit {
  const out: OpenSplit = { overdue: [], today: [], upcoming: [] }
  for (const t of [...open].sort(byText((r) => r.due_at ?? ''))) {
    const due = Date.parse(t.due_at)
    if (Number.isFinite(due) && due < now) out.overdue.push(t)
    else if ((dayOf(t.due_at, zone) ?? '') <= today) out.today.push(t)
    else out.upcoming.push(t)
  }
  return out
}

export interface TaskGroup {
  id: string
  /** 'overdue' for the Today view's late group; otherwise the group's day. */
  heading: { kind: 'overdue' } | { kind: 'day'; day: string }
  late: boolean
  items: TaskRow[]
}

function byDay(rows: readonly TaskRow[], dayOfRow: (r: TaskRow) => string, late: boolean, latestFirst: boolean): TaskGroup[] {
  const map = new Map<string, TaskRow[]>()
  for (const r of rows) {
    const d = dayOfRow(r)
    const list = map.get(d)
    if (list) list.push(r)
    else map.set(d, [r])
  }
  const days = [...map.keys()].sort()
  if (latestFirst) days.reverse()
  return days.map((day) => ({ id: `day-${day}`, heading: { kind: 'day', day }, late, items: map.get(day)! }))
}

export function groupsFor(view: View, split: OpenSplit, done: readonly TaskRow[], today: string, zone: string): TaskGroup[] {
  const due = (r: TaskRow) => dayOf(r.due_at, zone) ?? ''
  switch (view) {
    case 'today': {
      const groups: TaskGroup[] = []
      if (split.overdue.length) groups.push({ id: 'overdue', heading: { kind: 'overdue' }, late: true, items: split.overdue })
      if (split.today.length) groups.push({ id: `day-${today}`, heading: { kind: 'day', day: today }, late: false, items: split.today })
      return groups
    }
    case 'overdue':
      return byDay(split.overdue, due, true, true)
    case 'upcoming':
      return byDay(split.upcoming, due, false, false)
    case 'done':
      return byDay(done, (r) => dayOf(r.done_at, zone) ?? due(r), false, true)
  }
}

/** A kind outside the known list shows as `other`. */
export function kindOf(kind: string | null | undefined): TaskKind {
  return kind && Object.hasOwn(TASK_KIND_META, kind) ? (kind as TaskKind) : 'other'
}
