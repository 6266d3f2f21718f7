// The pipeline board's cards: which leads stand where, in what order, how long they have
// been in their stage, and the figures of the open pipeline.

import type { Stage } from '../../api'
import type { Lead } from '../../api'
import { leadTags } from '../leads/lead'

/** Open, won and lost lists joined in that order; a lead in two lists is taken once. */
export function joinLists(...lists: ReadonlyArray<readonly Lead[] | undefined>): Lead[] {
  const seen = new Set<number>()
  const out: Lead[] = []
  for (const list of lists)
    for (const lead of list ?? []) {
      if (seen.has(lead.id)) continue
      seen.add(lead.id)
      out.push(lead)
    }
  return out
}

export interface CardFilter {
  course: number | null
  search: string
}

export function filterOn(f: CardFilter): boolean {
  return f.course !== null || f.search.trim() !== ''
}

/** The course and search filters work on the loaded cards only. */
export function cardMatches(lead: Lead, f: CardFilter): boolean {
  if (f.course !== null && lead.course_id !== f.course) return false
  const text = f.search.trim().toLocaleLowerCase()
  if (!text) return true
  const hay = [lead.full_name, lead.student_name, lead.course_name, ...leadTags(lead)]
    .filter((p): p is string => !!p)
    .join(' ')
    .toLocaleLowerCase()
  if (hay.includes(text)) return true
  const digits = text.replace(/[^0-9]/g, '')
  return digits.length >= 3 && (lead.phone ?? '').replace(/[^0-9]/g, '').includes(digits)
}

/** A lead dropped on another stage shows there until the move's answer is handled. */
export function withPending(lead: Lead, target: Stage | undefined, now: string): Lead {
  if (!target) return lead
  return {
    ...lead,
    stage_id: target.id,
    stage_key: target.key,
    stage_name: target.name,
    stage_kind: target.kind,
    stage_color: target.color ?? null,
    stage_changed_at: now,
  }
}

const enteredAt = (l: Lead) => Date.parse(l.stage_changed_at ?? '') || 0

/** Two open leads by score, highest first; every other pair by entry into the stage, latest first. */
export function compareCards(a: Lead, b: Lead): number {
  if (a.stage_kind === 'open' && b.stage_kind === 'open') return (b.score ?? 0) - (a.score ?? 0)
  return enteredAt(b) - enteredAt(a)
}

export interface BoardInput {
  lists: ReadonlyArray<readonly Lead[] | undefined>
  filter: CardFilter
  pending: ReadonlyMap<number, string>
  stage: (key: string) => Stage | undefined
  now: string
}

export function boardCards({ lists, filter, pending, stage, now }: BoardInput): Lead[] {
  return joinLists(...lists)
    .filter((l) => cardMatches(l, filter))
    .map((l) => {
      const key = pending.get(l.id)
      return key ? withPending(l, stage(key), now) : l
    })
    .sort(compareCards)
}

export type AgeUnit = 'min' | 'h' | 'd'

/** Whole minutes since the stage began, as minutes (at least 1), hours or days. */
export function stageAge(since: string | null | undefined, now: number): { minutes: number; n: number; unit: AgeUnit } {
  const at = Date.parse(since ?? '')
  const minutes = Number.isFinite(at) ? Math.max(0, Math.floor((now - at) / 60_000)) : 0
  if (minutes < 60) return { minutes, n: Math.max(1, minutes), unit: 'min' }
  if (minutes < 1440) return { minutes, n: Math.floor(minutes / 60), unit: 'h' }
  return { minutes, n: Math.floor(minutes / 1440), unit: 'd' }
}

/** Longer in an open stage than the stage's limit. */
export function isLate(stage: Stage | undefined, minutes: number): boolean {
  const sla = stage?.sla_hours
  return !!stage && stage.kind === 'open' && typeof sla === 'number' && sla > 0 && minutes > sla * 60
}

/**
 * The count in a column's header. A won or lost stage that is the only one of its kind
 * shows the list's total (the board loads only the latest of them) while no filter is on.
 */
export function columnCount(stage: Stage, stages: readonly Stage[], shown: number, listTotal: number | undefined, filtered: boolean) {
  const alone = (stage.kind === 'won' || stage.kind === 'lost') && stages.filter((s) => s.kind === stage.kind).length === 1
  if (!alone || filtered || listTotal === undefined || listTotal <= shown) return { count: shown, partial: false }
  return { count: listTotal, partial: true }
}

export function valueSum(leads: readonly Lead[]): number {
  return leads.reduce((sum, l) => sum + (Number.isFinite(l.value) ? (l.value as number) : 0), 0)
}

export interface Figures {
  open: number
  value: number
  forecast: number
  hot: number
}

/**
 * The figures of the open pipeline over every open lead the core matched, never over the
 * cards of the board (which hold at most one page of them). `total` is the core's count of
 * those leads, used while the search box is empty.
 */
export function pipelineFigures(
  all: { items: readonly Lead[]; total: number },
  search: string,
  stageById: (id: number) => Stage | undefined,
): Figures {
  const searching = search.trim() !== ''
  const leads = searching ? all.items.filter((l) => cardMatches(l, { course: null, search })) : all.items
  let forecast = 0
  for (const l of leads) forecast += ((Number.isFinite(l.value) ? (l.value as number) : 0) * (stageById(l.stage_id)?.probability ?? 0)) / 100
  return {
    open: searching ? leads.length : all.total,
    value: valueSum(leads),
    forecast: Math.round(forecast),
    hot: leads.filter((l) => l.temperature === 'hot').length,
  }
}

/** Every lead of a query, page after page of the largest size the core answers. */
export async function collectAll(fetchPage: (limit: number, offset: number) => Promise<{ items: Lead[]; total: number }>) {
  const PAGE = 2000
  const items: Lead[] = []
  let total: number
  for (;;) {
    const page = await fetchPage(PAGE, items.length)
    total = page.total
    items.push(...page.items)
    if (page.items.length === 0 || items.length >= total) return { items, total }
  }
}
