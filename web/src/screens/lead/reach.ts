// Whether a family can be called or written to, and on which channel. The drawer's
// buttons and the composer's channel choice ask the same facts with their own words.

export type MessageChannel = 'app' | 'sms' | 'email'
export const MESSAGE_CHANNELS: readonly MessageChannel[] = ['app', 'sms', 'email']

export interface ReachFacts {
  phone?: string | null
  email?: string | null
  app_installed?: boolean | null
  consent_sms?: boolean | null
  consent_email?: boolean | null
  do_not_contact?: boolean | null
}

/** Reasons of the drawer's buttons (`crm.leads.reach.` + reason). */
export type DrawerReason = 'doNotContact' | 'noPhone' | 'noApp' | 'noConsentSms' | 'noEmail' | 'noConsentEmail'
/** Reasons of the composer's channel choice (`crm.inbox.reach.` + reason). */
export type ChannelReason = 'doNotContact' | 'noApp' | 'noPhone' | 'noSmsConsent' | 'noEmail' | 'noEmailConsent'
/** Before the lead has loaded there is nothing to say why. */
export type ChannelRefusal = ChannelReason | 'noLead'

const filled = (v: string | null | undefined) => typeof v === 'string' && v.trim() !== ''

/** For each drawer button, null when it may be used, else why not. */
export function drawerReach(lead: ReachFacts): Record<'call' | MessageChannel, DrawerReason | null> {
  if (lead.do_not_contact) return { call: 'doNotContact', app: 'doNotContact', sms: 'doNotContact', email: 'doNotContact' }
  const phone = filled(lead.phone)
  return {
    call: phone ? null : 'noPhone',
    app: lead.app_installed ? null : 'noApp',
    sms: !phone ? 'noPhone' : lead.consent_sms ? null : 'noConsentSms',
    email: !filled(lead.email) ? 'noEmail' : lead.consent_email ? null : 'noConsentEmail',
  }
}

/** Null when the lead can be written to on the channel, else the reason; without a lead nothing is reachable. */
export function channelReach(lead: ReachFacts | null | undefined, channel: MessageChannel): ChannelRefusal | null {
  if (!lead) return 'noLead'
  if (lead.do_not_contact) return 'doNotContact'
  switch (channel) {
    case 'app':
      return lead.app_installed ? null : 'noApp'
    case 'sms':
      return !filled(lead.phone) ? 'noPhone' : lead.consent_sms ? null : 'noSmsConsent'
    case 'email':
      return !filled(lead.email) ? 'noEmail' : lead.consent_email ? null : 'noEmailConsent'
  }
}

export function isMessageChannel(v: unknown): v is MessageChannel {
  return v === 'app' || v === 'sms' || v === 'email'
}

/** The wanted channel when reachable, else the first reachable one, else none. */
export function pickChannel(lead: ReachFacts | null | undefined, wanted: MessageChannel | null | undefined): MessageChannel | null {
  if (!lead) return null
  if (wanted && channelReach(lead, wanted) === null) return wanted
  return MESSAGE_CHANNELS.find((c) => channelReach(lead, c) === null) ?? null
}
