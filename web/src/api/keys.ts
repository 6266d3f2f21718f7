// Every key of the page's query cache, from this one place. A key's first element names its
// data family: the event poll refreshes the families an event kind concerns
// (`eventInvalidation` in pulse/), and a screen refreshes by family after a change.

import { useQueryClient, type QueryClient } from '@tanstack/vue-query'

export const FAMILIES = [
  'activities', 'ai-agent', 'ai-conversation', 'ai-conversations', 'ai-insights', 'ai-status', 'ai-team', 'audience',
  'automation-runs', 'automations', 'call', 'calls', 'calls-queue', 'campaign', 'campaigns', 'conversations', 'lead', 'leads',
  'message-stats', 'notices', 'outbox', 'overview', 'script', 'scripts', 'sign-in', 'tags', 'tasks', 'templates', 'thread', 'today',
] as const

export type Family = (typeof FAMILIES)[number]

/** The key that covers a whole family, for refreshing it. */
export const familyKey = (family: Family) => [family] as const

/** Reloads every cached query of the given families (each named once). */
export function refreshFamilies(queryClient: QueryClient, families: readonly Family[]): Promise<void> {
  return Promise.all([...new Set(families)].map((f) => queryClient.invalidateQueries({ queryKey: familyKey(f) }))).then(() => undefined)
}

/** `refreshFamilies` for the component's query cache. */
export function useRefresh(): (...families: Family[]) => Promise<void> {
  const queryClient = useQueryClient()
  return (...families) => refreshFamilies(queryClient, families)
}

type Id = number | null
/** A key: its family first. */
type Key = readonly [Family, ...unknown[]]
interface KeyTree {
  [name: string]: ((...args: never[]) => Key) | KeyTree
}

export const keys = {
  activities: { recent: () => ['activities', 'recent'] as const },
  ai: {
    agent: (userId: number, days: number) => ['ai-agent', userId, days] as const,
    conversation: (id: Id) => ['ai-conversation', id] as const,
    conversations: () => ['ai-conversations'] as const,
    insights: () => ['ai-insights'] as const,
    status: () => ['ai-status'] as const,
    team: (days: number) => ['ai-team', days] as const,
  },
  audience: (segment: object, channel: string) => ['audience', segment, channel] as const,
  automations: {
    list: () => ['automations'] as const,
    recentRuns: () => ['automation-runs', 'recent'] as const,
  },
  calls: {
    history: (userId: Id, outcome: string | null, days: number) => ['calls', 'history', userId, outcome, days] as const,
    queue: (userId: Id) => ['calls-queue', userId] as const,
    recordings: (callId: number) => ['calls', 'recordings', callId] as const,
    today: (userId: Id) => ['calls', 'today', userId] as const,
  },
  campaigns: {
    list: () => ['campaigns'] as const,
    one: (id: Id) => ['campaign', id] as const,
  },
  conversations: (args: object) => ['conversations', args] as const,
  lead: (id: Id) => ['lead', id] as const,
  leads: {
    board: (kind: string, ownerId: Id) => ['leads', 'pipeline', kind, ownerId] as const,
    boardFigures: (ownerId: Id, course: Id) => ['leads', 'pipeline', 'figures', ownerId, course] as const,
    duplicates: (phone: string) => ['leads', 'duplicates', phone] as const,
    palette: () => ['leads', 'palette'] as const,
    register: (filter: object, paging: object) => ['leads', 'register', filter, paging] as const,
  },
  messageStats: (days: number) => ['message-stats', days] as const,
  notices: () => ['notices'] as const,
  outbox: (channel: string) => ['outbox', channel] as const,
  overview: (days: number) => ['overview', days] as const,
  scripts: {
    list: () => ['scripts'] as const,
    one: (id: Id) => ['script', id] as const,
  },
  signInAccounts: () => ['sign-in', 'accounts'] as const,
  tags: () => ['tags'] as const,
  tasks: {
    all: () => ['tasks', 'all'] as const,
    done: (assigneeId: Id) => ['tasks', 'done', assigneeId] as const,
    open: (assigneeId: Id) => ['tasks', 'open', assigneeId] as const,
  },
  templates: {
    list: () => ['templates'] as const,
    /** A template rendered for a lead, by its id. */
    rendered: (leadId: Id, templateId: Id) => ['templates', 'render', leadId, templateId] as const,
    /** A typed text rendered for a lead. */
    renderedText: (leadId: Id, subject: string, body: string) => ['templates', 'render', leadId, subject, body] as const,
  },
  thread: (leadId: number) => ['thread', leadId] as const,
  today: () => ['today'] as const,
} satisfies KeyTree
