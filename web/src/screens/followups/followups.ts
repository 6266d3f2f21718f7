// How the Follow-ups screen cuts the open list into overdue, today and later, and
// the day groups of each view.

import { dayOf } from '@orrinvale/kit'
import type { Task } from '../../api'
import { TASK_KIND_META, type TaskKind } from '../../vocabulary'

export const VIEWS = ['today', 'overdue', 'upcoming', 'done'] as const
export type View = (typeof VIEWS)[number]

export interface OpenSplit {
  overdue: Task[]
  today: Task[]
  upcoming: Task[]
}

const byText = <T>(key: (x: T) => string) => (a: T, b: T) => {
  const x = key(a)
  const y = key(b)
  return x < y ? -1 : x > y ? 1 : 0
}

/** Overdue: due before now; today: not overdue and due on or before today; upcoming: due after today. */
export function splitOpen(open: readonly Task[], now: number, today: string, zone: string): OpenSplit {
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
  items: Task[]
}

function byDay(rows: readonly Task[], dayOfRow: (r: Task) => string, late: boolean, latestFirst: boolean): TaskGroup[] {
  const map = new Map<string, Task[]>()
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

export function groupsFor(view: View, split: OpenSplit, done: readonly Task[], today: string, zone: string): TaskGroup[] {
  const due = (r: Task) => dayOf(r.due_at, zone) ?? ''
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
