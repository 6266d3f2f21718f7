// A message as the family will read it: the typed subject and body with their placeholders
// filled in for one lead by the core, once typing has settled; the typed text itself while
// there is nothing to fill, no lead or no answer yet.
import { useQuery } from '@tanstack/vue-query'
import { refDebounced } from '@vueuse/core'
import { computed, type ComputedRef } from 'vue'
import { api, keys, type Rendered } from '../../api'
import { needsRender } from '../lead/composer'

export interface MessageText {
  subject: string
  body: string
}

export interface RenderedTextOptions {
  leadId: () => number | null
  text: () => MessageText
  /** Waits this long after the last change before asking; at once without it. */
  settleMs?: number
  /** Asks only while this holds (the composer is open). */
  active?: () => boolean
  /** Keeps the last filled text on screen while the next one is asked for. */
  keepPrevious?: boolean
}

export function useRenderedText(o: RenderedTextOptions): { shown: ComputedRef<MessageText> } {
  const typed = computed(o.text)
  const settled = o.settleMs ? refDebounced(typed, o.settleMs) : typed
  const rendered = useQuery({
    queryKey: computed(() => keys.templates.renderedText(o.leadId(), settled.value.subject, settled.value.body)),
    queryFn: () => api.templates.render({ lead_id: o.leadId(), subject: settled.value.subject || null, body: settled.value.body }),
    enabled: computed(() => (o.active?.() ?? true) && o.leadId() !== null && needsRender(settled.value.subject, settled.value.body)),
    staleTime: 60_000,
    placeholderData: o.keepPrevious ? (previous: Rendered | undefined) => previous : undefined,
  })
  const shown = computed(() => {
    const text = typed.value
    const r = rendered.data.value
    if (!needsRender(text.subject, text.body) || o.leadId() === null || !r) return text
    return { subject: r.subject ?? '', body: r.body }
  })
  return { shown }
}
