// Whether a family can be written to on a channel, as the inbox and the campaign editor
// offer channels before anything is sent; the core's own check still decides. Unlike the
// lead drawer's buttons, the app channel ignores do-not-contact here: the core refuses
// that send with its own words.

import type { MessageChannel, ReachFacts } from '../lead/reach'

export type { MessageChannel, ReachFacts } from '../lead/reach'
export const CHANNELS: readonly MessageChannel[] = ['app', 'sms', 'email']

/** The reason keys under `crm.inbox.reach.`. */
export type ReachReason = 'noApp' | 'doNotContact' | 'noPhone' | 'noSmsConsent' | 'noEmail' | 'noEmailConsent'

export interface Reach {
  reachable: boolean
  reason: ReachReason | null
}

const present = (v: string | null | undefined) => typeof v === 'string' && v !== ''

export function reachOf(lead: ReachFacts | null | undefined, channel: string): Reach {
  const no = (reason: ReachReason | null): Reach => ({ reachable: false, reason })
  if (!lead) return no(null)
  if (channel === 'app') return lead.app_installed ? { reachable: true, reason: null } : no('noApp')
  if (lead.do_not_contact) return no('doNotContact')
  if (channel === 'sms') {
    if (!present(lead.phone)) return no('noPhone')
    return lead.consent_sms ? { reachable: true, reason: null } : no('noSmsConsent')
  }
  if (!present(lead.email)) return no('noEmail')
  return lead.consent_email ? { reachable: true, reason: null } : no('noEmailConsent')
}

/** The preferred channel when reachable, else the first reachable one, else none. */
export function pickChannel(lead: ReachFacts | null | undefined, preferred: MessageChannel | null | undefined): MessageChannel | null {
  if (preferred && reachOf(lead, preferred).reachable) return preferred
  return CHANNELS.find((c) => reachOf(lead, c).reachable) ?? null
}

/** The app shows a subject as the notification's title; an e-mail has one. */
export const hasSubject = (c: string | null | undefined): boolean => c === 'app' || c === 'email'

/** The distinct reasons of the channels that cannot be used, in channel order. */
export function blockedReasons(lead: ReachFacts | null | undefined): ReachReason[] {
  const out: ReachReason[] = []
  for (const c of CHANNELS) {
    const r = reachOf(lead, c).reason
    if (r && !out.includes(r)) out.push(r)
  }
  return out
}
