// The inbox's rules apart from its looks: the conversation query's arguments, a row's
// preview line, a thread's days and the channel a thread starts on.

import { dayOf } from '@orrinvale/kit'
import type { Message } from '../../api'
import { isMessageChannel, type MessageChannel } from '../lead/reach'

export const CHANNEL_FILTERS = ['all', 'app', 'sms', 'email'] as const
export type ChannelFilter = (typeof CHANNEL_FILTERS)[number]

export interface ListState {
  search: string
  channel: ChannelFilter
  unreadOnly: boolean
  owner: number
}

export function conversationArgs(s: ListState): Record<string, unknown> {
  const args: Record<string, unknown> = {}
  const q = s.search.trim()
  if (q) args.q = q
  args.channel = s.channel === 'all' ? null : s.channel
  if (s.unreadOnly) args.unread_only = true
  args.owner_id = s.owner > 0 ? s.owner : null
  return args
}

/** Whether the list is narrowed by something other than whose leads it shows. */
export const isFiltered = (s: ListState): boolean => s.search.trim() !== '' || s.channel !== 'all' || s.unreadOnly

/** Subject and body on one line, every run of blanks made one blank. */
export function previewLine(m: { subject?: string | null; body?: string | null }): string {
  return [m.subject, m.body]
    .filter((x): x is string => typeof x === 'string' && x.trim() !== '')
    .join(' · ')
    .replace(/\s+/g, ' ')
    .trim()
}

const byTime = (a: Message, b: Message) =>
  a.created_at < b.created_at ? -1 : a.created_at > b.created_at ? 1 : a.id - b.id

/** Oldest first, cut into the days of the zone. */
export function threadDays(messages: readonly Message[], zone: string): { day: string; items: Message[] }[] {
  const out: { day: string; items: Message[] }[] = []
  for (const m of [...messages].sort(byTime)) {
    const day = dayOf(m.created_at, zone) ?? ''
    const last = out[out.length - 1]
    if (last && last.day === day) last.items.push(m)
    else out.push({ day, items: [m] })
  }
  return out
}

/** The channel of the newest message from the family, else of the newest message. */
export function defaultChannel(messages: readonly Message[]): MessageChannel | null {
  const sorted = [...messages].sort(byTime).reverse()
  const pick = sorted.find((m) => m.direction === 'in') ?? sorted[0]
  return pick && isMessageChannel(pick.channel) ? pick.channel : null
}
