// A campaign's audience: its filters kept only when they narrow something, described in
// words, and the figures every campaign view shows.

import type { Segment } from '../../api'

export type { Segment }

const LISTS = ['stage_keys', 'source_keys', 'course_ids', 'temperatures', 'owner_ids', 'tags'] as const

export function normalizeSegment(s: Segment | null | undefined): Segment {
  const out: Segment = {}
  if (!s || typeof s !== 'object') return out
  for (const key of LISTS) {
    const v = s[key]
    if (Array.isArray(v) && v.length > 0) (out as Record<string, unknown>)[key] = [...v]
  }
  if (s.app_installed === true || s.app_installed === false) out.app_installed = s.app_installed
  if (typeof s.inactive_days === 'number' && s.inactive_days > 0) out.inactive_days = s.inactive_days
  return out
}

export const sameSegment = (a: Segment, b: Segment) => JSON.stringify(normalizeSegment(a)) === JSON.stringify(normalizeSegment(b))

export interface SegmentCatalog {
  stages: readonly { key: string; name: string }[]
  sources: readonly { key?: unknown; name?: unknown }[]
  courses: readonly { id: number; name?: unknown }[]
  members: readonly { id: number; full_name: string }[]
}

export type SegmentTranslate = (key: string, args?: Record<string, unknown>, count?: number) => string

export interface SegmentLine {
  key: string
  label: string
  value: string
}

export function describeSegment(segment: Segment, cat: SegmentCatalog, t: SegmentTranslate): SegmentLine[] {
  const s = normalizeSegment(segment)
  const out: SegmentLine[] = []
  const add = (key: string, values: string[]) => out.push({ key, label: t(`crm.campaigns.seg.${key}`), value: values.join(', ') })
  if (s.stage_keys) add('stages', s.stage_keys.map((k) => cat.stages.find((x) => x.key === k)?.name ?? k))
  if (s.source_keys) add('sources', s.source_keys.map((k) => String(cat.sources.find((x) => x.key === k)?.name ?? k)))
  if (s.course_ids) add('courses', s.course_ids.map((id) => String(cat.courses.find((x) => x.id === id)?.name ?? `#${id}`)))
  if (s.temperatures) add('temperatures', s.temperatures.map((k) => t(`crm.common.temperature.${k}`)))
  if (s.owner_ids) add('owners', s.owner_ids.map((id) => cat.members.find((m) => m.id === id)?.full_name ?? `#${id}`))
  if (s.app_installed !== undefined) add('app', [t(s.app_installed ? 'crm.campaigns.seg.hasApp' : 'crm.campaigns.seg.noApp')])
  if (s.inactive_days) add('inactive', [t('crm.campaigns.seg.days', { n: s.inactive_days }, s.inactive_days)])
  if (s.tags) add('tags', s.tags)
  return out
}

export function summarizeSegment(segment: Segment, cat: SegmentCatalog, t: SegmentTranslate): string {
  const lines = describeSegment(segment, cat, t)
  if (lines.length === 0) return t('crm.campaigns.seg.everyone')
  const head = lines.slice(0, 2).map((l) => l.value).join(' · ')
  const rest = lines.length - 2
  return rest > 0 ? `${head} · ${t('crm.campaigns.seg.more', { n: rest })}` : head
}

/** The part as a whole percentage of the whole, at most 100; none without a whole. */
export function shareOf(part: number, whole: number): number | null {
  if (!(whole > 0)) return null
  return Math.min(100, Math.round((part / whole) * 100))
}

export interface CampaignStats {
  recipients?: number
  sent?: number
  delivered?: number
  read?: number
  replied?: number
  failed?: number
}

/** Messages that have left: sent or failed, never more than the recipients. */
export function campaignProgress(s: CampaignStats | null | undefined): number {
  return Math.min(s?.recipients ?? 0, (s?.sent ?? 0) + (s?.failed ?? 0))
}

export const hasReadReceipts = (channel: string | null | undefined): boolean => channel !== 'sms'
