// The sentences' view of the workspace: translations, stages and sources from the session
// store, and the templates list shared with the composer (reused for a minute).
import { useQuery } from '@tanstack/vue-query'
import { computed } from 'vue'
import { api, keys } from '../../api'
import { useI18n } from '../../i18n'
import { useCrm } from '../../stores/crm'
import type { Words } from './words'

export function useTemplates() {
  return useQuery({ queryKey: keys.templates.list(), queryFn: () => api.templates.list(), staleTime: 60_000 })
}

export function useWords() {
  const { t } = useI18n()
  const crm = useCrm()
  const templates = useTemplates()
  const words = computed<Words>(() => ({
    t,
    stage: (key) => {
      const s = crm.stage(key)
      return s ? { name: s.name, color: s.color } : undefined
    },
    source: (key) => crm.sources.find((s) => s.key === key)?.name,
    templates: templates.data.value ?? [],
  }))
  return { words, templates }
}
