// The template list's filter and search, and the dialog's working copy and what a
// save sends.

import type { Template, TemplateInput } from '../../api'
import { MESSAGE_CHANNELS } from '../../vocabulary'

export type TemplateChannel = (typeof MESSAGE_CHANNELS)[number]
export type ChannelFilter = 'all' | TemplateChannel

export const TEMPLATE_CATEGORIES = ['welcome', 'follow_up', 'reminder', 'trial', 'payment', 'promo', 'win_back', 'other'] as const
export const LIBRARY_LANGUAGES = ['uz', 'ru', 'en'] as const

export interface TemplateForm {
  id: number | null
  name: string
  channel: TemplateChannel
  category: string
  language: string
  subject: string
  body: string
}

const isChannel = (c: unknown): c is TemplateChannel => (MESSAGE_CHANNELS as readonly unknown[]).includes(c)

/** The search text matches the name, subject and body joined by blanks, in any letter case. */
export function matchesTemplate(t: Template, filter: ChannelFilter, search: string): boolean {
  if (filter !== 'all' && t.channel !== filter) return false
  const q = search.trim().toLowerCase()
  if (!q) return true
  return [t.name ?? '', t.subject ?? '', t.body ?? ''].join(' ').toLowerCase().includes(q)
}

export function channelCounts(list: readonly Template[]): Record<ChannelFilter, number> {
  const counts: Record<ChannelFilter, number> = { all: list.length, app: 0, sms: 0, email: 0 }
  for (const t of list) if (isChannel(t.channel)) counts[t.channel]++
  return counts
}

export function newTemplateForm(filter: ChannelFilter): TemplateForm {
  return { id: null, name: '', channel: filter === 'all' ? 'app' : filter, category: 'other', language: 'en', subject: '', body: '' }
}

export function templateForm(t: Template): TemplateForm {
  return {
    id: t.id,
    name: t.name ?? '',
    channel: isChannel(t.channel) ? t.channel : 'app',
    category: t.category ?? 'other',
    language: t.language ?? 'en',
    subject: t.subject ?? '',
    body: t.body ?? '',
  }
}

/** The open form becomes an unsaved new template under the copy's name. */
export function duplicateForm(form: TemplateForm, copyName: string): TemplateForm {
  return { ...form, id: null, name: copyName }
}

/** SMS has no subject; elsewhere a blank one is sent as null. */
export function templatePayload(form: TemplateForm): TemplateInput {
  const subject = form.channel === 'sms' || form.subject.trim() === '' ? null : form.subject.trim()
  const out: TemplateInput = {
    name: form.name.trim(),
    channel: form.channel,
    category: form.category,
    language: form.language,
    subject,
    body: form.body.trim(),
  }
  if (form.id !== null) out.id = form.id
  return out
}
