// The one read of everything about a lead, cached under ['lead', id] and shared by the
// drawer, the composer and the follow-up dialog.

import { useQuery, useQueryClient } from '@tanstack/vue-query'
import { computed, toValue, type MaybeRefOrGetter } from 'vue'
import { api } from '../../api'

export interface LeadRecord {
  id: number
  full_name: string
  phone: string
  email?: string | null
  contact_kind?: string
  student_name?: string | null
  student_age?: number | null
  school?: string | null
  district?: string | null
  course_id?: number | null
  source_id?: number | null
  owner_id?: number | null
  language?: string
  tags?: unknown
  note?: string
  score?: number | null
  temperature?: string | null
  value?: number | null
  lost_reason?: string | null
  app_installed?: boolean
  consent_sms?: boolean
  consent_email?: boolean
  do_not_contact?: boolean
  created_at?: string
  stage_changed_at?: string | null
  stage_key: string
  stage_name: string
  stage_kind: string
  stage_color?: string | null
  source_name?: string | null
  course_name?: string | null
  owner_name?: string | null
  unread?: number
  open_tasks?: number
  [key: string]: unknown
}

export interface Insight {
  summary?: string
  reasons?: Array<{ label: string; impact: number }>
  best_time?: string | null
  risk?: string
  next_best_action?: { label?: string; detail?: string; kind?: string; template_id?: number | null } | null
}

export interface LeadCard {
  lead: LeadRecord | null
  activities: Array<Record<string, any>>
  tasks: Array<Record<string, any>>
  messages: Array<Record<string, any>>
  calls: Array<Record<string, any>>
  insight: Insight | null
}

export const leadKey = (id: number | null) => ['lead', id] as const

export function useLeadCard(id: MaybeRefOrGetter<number | null>, enabled: MaybeRefOrGetter<boolean> = true) {
  return useQuery({
    queryKey: computed(() => leadKey(toValue(id))),
    queryFn: (): Promise<LeadCard> => api.leads.get(toValue(id) as number),
    enabled: computed(() => toValue(id) !== null && toValue(enabled)),
  })
}

/** Reloads the given families, the lead's own card included when 'lead' is named. */
export function useRefresh() {
  const queryClient = useQueryClient()
  return (...families: string[]) =>
    Promise.all([...new Set(families)].map((f) => queryClient.invalidateQueries({ queryKey: [f] }))).then(() => undefined)
}
