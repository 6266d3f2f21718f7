// The campaign screens' small rules: status looks, the order of the cards, the saved
// campaign object and the editor's first problem.

import type { Campaign, CampaignInput } from '../../api'
import { normalizeSegment, type CampaignStats, type Segment } from '../shared/segment'

export const STATUS_TONES = { draft: 'neutral', scheduled: 'warning', sending: 'primary', sent: 'success', cancelled: 'neutral' } as const
export type CampaignStatus = keyof typeof STATUS_TONES
export const statusOf = (c: Campaign): CampaignStatus => (String(c.status) in STATUS_TONES ? (String(c.status) as CampaignStatus) : 'draft')
export const statsOf = (c: Campaign): CampaignStats => (c.stats && typeof c.stats === 'object' ? (c.stats as CampaignStats) : {})
export const editable = (c: Campaign | null | undefined) => !!c && (c.status === 'draft' || c.status === 'scheduled')

const ORDER: CampaignStatus[] = ['sending', 'scheduled', 'draft', 'sent', 'cancelled']

/** Sending first, then scheduled, drafts, sent and stopped; the latest first within each. */
export function sortCampaigns(list: readonly Campaign[]): Campaign[] {
  const at = (c: Campaign) => String(c.sent_at ?? c.created_at ?? '')
  return [...list].sort((a, b) => ORDER.indexOf(statusOf(a)) - ORDER.indexOf(statusOf(b)) || (at(a) < at(b) ? 1 : at(a) > at(b) ? -1 : 0))
}

export interface CampaignForm {
  name: string
  channel: 'app' | 'sms' | 'email'
  subject: string
  body: string
  template_id: number | null
  segment: Segment
  when: 'now' | 'later'
  scheduled_at: string | null
}

export function savedCampaign(id: number | null, f: CampaignForm, status: 'draft' | 'scheduled'): CampaignInput {
  const subject = f.channel !== 'sms' && f.subject.trim() !== '' ? f.subject.trim() : null
  const out: CampaignInput = {
    name: f.name.trim(),
    channel: f.channel,
    subject,
    body: f.body.trim(),
    template_id: f.template_id,
    segment: normalizeSegment(f.segment),
    status,
    scheduled_at: status === 'scheduled' ? f.scheduled_at : null,
  }
  if (id !== null) out.id = id
  return out
}

/** The first thing that keeps the campaign from going, as a key under `crm.campaigns.problem.`. */
export function firstProblem(f: CampaignForm, reachable: number | null, now: number): string | null {
  if (f.name.trim() === '') return 'name'
  if (f.body.trim() === '') return 'body'
  if (f.channel === 'email' && f.subject.trim() === '') return 'subject'
  if (reachable === 0) return 'reach'
  if (f.when === 'later') {
    if (!f.scheduled_at) return 'when'
    if (!(Date.parse(f.scheduled_at) > now)) return 'past'
  }
  return null
}
