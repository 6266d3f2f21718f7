// Live refresh by polling: while the frame is shown, ask `events.since` every 2 s,
// replace the badges, refresh the cached families that new events concern and turn
// the newest events meant for this person into toasts.

import { useQueryClient, type QueryClient } from '@tanstack/vue-query'
import { onBeforeUnmount, onMounted } from 'vue'
import { useRouter, type Router } from 'vue-router'
import { patchQuery } from '@orrinvale/kit'
import { api, type CoreEvent, type Family } from '../api'
import { translate } from '../i18n'
import { toasts } from '../feedback/toasts'
import { useCrm, type CrmStore } from '../stores/crm'

export const POLL_MS = 2000
const TOASTS_PER_POLL = 3

export const eventInvalidation: Readonly<Record<string, readonly Family[]>> = {
  'lead.': ['leads', 'lead', 'today', 'overview', 'calls-queue', 'ai-insights', 'tags', 'activities', 'audience'],
  'message.': ['conversations', 'thread', 'lead', 'outbox', 'message-stats', 'today', 'campaigns', 'campaign', 'activities'],
  'automation.': ['automations', 'automation-runs', 'lead', 'activities'],
  'task.': ['tasks', 'today', 'lead', 'calls-queue'],
  'call.': ['calls', 'call', 'calls-queue', 'lead', 'today', 'ai-team', 'ai-agent', 'overview', 'activities'],
  'campaign.': ['campaigns', 'campaign'],
}

/** The query families to refresh for a list of events; 'all' when every query must go. */
export function familiesFor(events: readonly CoreEvent[]): Set<Family> | 'all' {
  const families = new Set<Family>()
  for (const e of events) {
    const prefix = Object.keys(eventInvalidation).find((p) => e.kind.startsWith(p))
    if (!prefix) return 'all'
    for (const f of eventInvalidation[prefix]) families.add(f)
  }
  return families
}

export function refreshForEvents(events: readonly CoreEvent[], queryClient: QueryClient, crm: Pick<CrmStore, 'reload'>): void {
  if (events.some((e) => e.kind === 'data.reset')) {
    crm.reload().catch(() => {})
    void queryClient.invalidateQueries()
    return
  }
  const families = familiesFor(events)
  if (families === 'all') {
    void queryClient.invalidateQueries()
    return
  }
  void queryClient.invalidateQueries({ predicate: (q) => families.has(q.queryKey[0] as Family) })
}

export interface PulseDeps {
  crm: CrmStore
  queryClient: QueryClient
  router: Router
}

/** One poller per frame: its sequence number, in-flight mark and poll count. */
export function createPoller({ crm, queryClient, router }: PulseDeps) {
  let seq = -1
  let inFlight = false
  let polls = 0

  // A new history entry, so going back closes the lead drawer again.
  const openLead = (id: number) => void patchQuery(router, { lead: String(id) }, true)

  function notify(events: readonly CoreEvent[]) {
    const me = crm.user?.id
    const mine = events.filter((e) => e.notify && (e.user_id == null || e.user_id === me))
    for (const e of mine.slice(-TOASTS_PER_POLL)) {
      const make = e.kind.startsWith('call.') ? toasts.warning : toasts.success
      make(e.title, {
        id: `pulse-${e.seq}`,
        description: e.body ? e.body : undefined,
        action: e.lead_id != null ? { label: translate('crm.common.action.openLead'), onClick: () => openLead(e.lead_id!) } : undefined,
      })
    }
  }

  async function poll(): Promise<void> {
    if (inFlight || !crm.user) return
    inFlight = true
    polls++
    if (polls % 8 === 0) void crm.loadWorkspace()
    try {
      const sent = seq
      const answer = await api.pulse.since(sent)
      seq = answer.seq
      crm.badges = answer.badges
      if (sent < 0 || !answer.events?.length) return
      refreshForEvents(answer.events, queryClient, crm)
      notify(answer.events)
    } catch {
      // unreachable core or an error answer: try again from the same number next tick
    } finally {
      inFlight = false
    }
  }

  return { poll, get seq() { return seq }, get polls() { return polls } }
}

/** Polls from now on; the returned function stops it. */
export function startPulse(deps: PulseDeps): () => void {
  const poller = createPoller(deps)
  void poller.poll()
  const timer = setInterval(() => void poller.poll(), POLL_MS)
  return () => clearInterval(timer)
}

/** Polls while the calling component is mounted. */
export function usePulse(): void {
  const deps = { crm: useCrm(), queryClient: useQueryClient(), router: useRouter() }
  let stop = () => {}
  onMounted(() => (stop = startPulse(deps)))
  onBeforeUnmount(() => stop())
}
