// The one read of everything about a lead, cached under ['lead', id] and shared by the
// drawer, the composer and the follow-up dialog.

import { useQuery, useQueryClient } from '@tanstack/vue-query'
import { computed, toValue, type MaybeRefOrGetter } from 'vue'
import { api } from '../../api'

export const leadKey = (id: number | null) => ['lead', id] as const

export function useLeadCard(id: MaybeRefOrGetter<number | null>, enabled: MaybeRefOrGetter<boolean> = true) {
  return useQuery({
    queryKey: computed(() => leadKey(toValue(id))),
    queryFn: () => api.leads.get(toValue(id) as number),
    enabled: computed(() => toValue(id) !== null && toValue(enabled)),
  })
}

/** Reloads the given families, the lead's own card included when 'lead' is named. */
export function useRefresh() {
  const queryClient = useQueryClient()
  return (...families: string[]) =>
    Promise.all([...new Set(families)].map((f) => queryClient.invalidateQueries({ queryKey: [f] }))).then(() => undefined)
}
