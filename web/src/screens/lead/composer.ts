// The composer's rules apart from its looks: which intent a draft starts from, which
// channels carry a subject, when a message may go and what is sent.

import { channelReach, isMessageChannel, pickChannel, type MessageChannel, type ReachFacts } from './reach'

export const INTENTS = ['welcome', 'follow_up', 'trial_invite', 'payment', 'win_back', 'reply'] as const
export type Intent = (typeof INTENTS)[number]
export const TONES = ['warm', 'short', 'formal'] as const
export type Tone = (typeof TONES)[number]

export interface IntentFacts {
  unread?: number | null
  stage_key?: string | null
  stage_kind?: string | null
}

export function defaultIntent(lead: IntentFacts): Intent {
  if ((lead.unread ?? 0) > 0) return 'reply'
  switch (lead.stage_key) {
    case 'new':
      return 'welcome'
    case 'qualified':
    case 'trial':
      return 'trial_invite'
    case 'negotiation':
      return 'payment'
  }
  return lead.stage_kind === 'lost' ? 'win_back' : 'follow_up'
}

/** The app shows a subject as the notification's title (optional); an e-mail needs one. */
export const hasSubject = (c: MessageChannel | null): boolean => c === 'app' || c === 'email'

/** Placeholders such as {{name}} are filled by the core before the preview shows them. */
export const needsRender = (subject: string, body: string): boolean => subject.includes('{{') || body.includes('{{')

export interface Draft {
  channel: MessageChannel | null
  subject: string
  body: string
  templateId: number | null
}

export function canSend(lead: Parameters<typeof channelReach>[0], d: Draft): boolean {
  if (!lead || !d.channel || channelReach(lead, d.channel) !== null) return false
  if (d.body.trim() === '') return false
  return d.channel !== 'email' || d.subject.trim() !== ''
}

export function sendArgs(leadId: number, d: Draft & { channel: MessageChannel }) {
  const subject = hasSubject(d.channel) && d.subject.trim() !== '' ? d.subject.trim() : null
  return { lead_id: leadId, channel: d.channel, subject, body: d.body.trim(), template_id: d.templateId ?? null }
}

/**
 * The channel of an opening: the requested one (or the given template's) when reachable,
 * else the first reachable; the template is applied only when it is for that channel.
 */
export function openingChoice(
  lead: ReachFacts,
  requested: MessageChannel | null,
  template: { id: number; channel: string } | null | undefined,
): { channel: MessageChannel | null; templateId: number | null } {
  const wanted = requested ?? (template && isMessageChannel(template.channel) ? template.channel : null)
  const channel = pickChannel(lead, wanted)
  return { channel, templateId: template && channel && template.channel === channel ? template.id : null }
}
