// The leads register's saved views and toolbar filters, and the `leads.list` arguments
// they stand for. Everything here is read from the address, so a view can be bookmarked.

import type { Stage } from '../../api'

export const VIEWS = ['open', 'mine', 'hot', 'unassigned', 'new_week', 'silent', 'enrolled', 'lost'] as const
export type ViewName = (typeof VIEWS)[number]

export const TEMPERATURES = ['hot', 'warm', 'cold'] as const

interface ViewDef {
  /** The stage kind the view shows; null: every stage. */
  kind: 'open' | 'won' | 'lost' | null
  args: (userId: number | null) => Record<string, unknown>
}

const VIEW_DEFS: Record<ViewName, ViewDef> = {
  open: { kind: 'open', args: () => ({}) },
  mine: { kind: 'open', args: (me) => (me === null ? {} : { owner_id: me }) },
  hot: { kind: 'open', args: () => ({ temperature: ['hot'] }) },
  unassigned: { kind: 'open', args: () => ({ unassigned: true }) },
  new_week: { kind: null, args: () => ({ created_days: 7 }) },
  silent: { kind: 'open', args: () => ({ silent_days: 7 }) },
  enrolled: { kind: 'won', args: () => ({}) },
  lost: { kind: 'lost', args: () => ({}) },
}

/** The views a person is offered, in chip order: "My leads" is for admissions managers. */
export function viewsFor(isAdmin: boolean): ViewName[] {
  return VIEWS.filter((v) => v !== 'mine' || !isAdmin)
}

export function defaultView(isAdmin: boolean): ViewName {
  return isAdmin ? 'open' : 'mine'
}

export interface RegisterFilters {
  q: string
  stages: string[]
  course: number | null
  source: number | null
  /** A user id as text, 'none' for unassigned leads, or empty. */
  owner: string
  temp: string
  tag: string
}

export const NO_FILTERS: RegisterFilters = { q: '', stages: [], course: null, source: null, owner: '', temp: '', tag: '' }

/** The stages the stage filter offers in a view, in pipeline order. */
export function stagesOfView(view: ViewName, stages: readonly Stage[]): Stage[] {
  const kind = VIEW_DEFS[view].kind
  return [...stages].sort((a, b) => a.position - b.position).filter((s) => kind === null || s.kind === kind)
}

export interface Shown {
  stages: boolean
  owner: boolean
  temp: boolean
  tag: boolean
}

export function filtersShown(view: ViewName, isAdmin: boolean, stages: readonly Stage[], tagsInUse: number): Shown {
  return {
    stages: stagesOfView(view, stages).length > 1,
    owner: isAdmin && view !== 'mine' && view !== 'unassigned',
    temp: view !== 'hot',
    tag: tagsInUse > 0,
  }
}

/** Whether a filter of the toolbar is on; the owner and temperature count only while shown. */
export function anyFilterSet(f: RegisterFilters, shown: Shown): boolean {
  return (
    f.q.trim() !== '' ||
    f.stages.length > 0 ||
    f.course !== null ||
    f.source !== null ||
    (shown.owner && f.owner !== '') ||
    (shown.temp && f.temp !== '') ||
    f.tag !== ''
  )
}

/** The filter arguments of `leads.list`: the view's own, then the toolbar's. */
export function registerArgs(view: ViewName, f: RegisterFilters, shown: Shown, userId: number | null): Record<string, unknown> {
  const def = VIEW_DEFS[view]
  const args: Record<string, unknown> = {}
  if (def.kind) args.stage_kind = def.kind
  Object.assign(args, def.args(userId))
  const q = f.q.trim()
  if (q) args.q = q
  if (shown.stages && f.stages.length) args.stage_keys = [...f.stages]
  if (f.course !== null) args.course_ids = [f.course]
  if (f.source !== null) args.source_ids = [f.source]
  if (shown.owner && f.owner) {
    if (f.owner === 'none') args.unassigned = true
    else if (/^\d+$/.test(f.owner)) args.owner_id = Number(f.owner)
  }
  if (shown.temp && (TEMPERATURES as readonly string[]).includes(f.temp)) args.temperature = [f.temp]
  if (f.tag) args.tags = [f.tag]
  return args
}

/**
 * The order and page of `leads.list`. The silent view's default order is by last contact,
 * the oldest first (never contacted last), instead of the table's newest-first.
 */
export function pageArgs(view: ViewName, ordering: string, defaultOrdering: string, page: number, pageSize: number) {
  const sort = view === 'silent' && (ordering === defaultOrdering || !ordering) ? 'last_contact_at' : ordering || defaultOrdering
  return { sort, limit: pageSize, offset: (Math.max(1, page) - 1) * pageSize }
}

export type EmptyKind = 'filtered' | 'mine' | 'none'

export function emptyKind(view: ViewName, filtered: boolean): EmptyKind {
  if (filtered || (view !== 'open' && view !== 'mine')) return 'filtered'
  return view === 'mine' ? 'mine' : 'none'
}

/** The tag a bulk tag sends: trimmed, in lower case. */
export function normaliseTag(text: string): string {
  return text.trim().toLocaleLowerCase()
}
