// The one read of everything about a lead, cached under ['lead', id] and shared by the
// drawer, the composer and the follow-up dialog.

import { useQuery } from '@tanstack/vue-query'
import { computed, toValue, type MaybeRefOrGetter } from 'vue'
import { api, keys } from '../../api'

export function useLeadCard(id: MaybeRefOrGetter<number | null>, enabled: MaybeRefOrGetter<boolean> = true) {
  return useQuery({
    queryKey: computed(() => keys.lead(toValue(id))),
    queryFn: () => api.leads.get(toValue(id) as number),
    enabled: computed(() => toValue(id) !== null && toValue(enabled)),
  })
}
