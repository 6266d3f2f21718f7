// A page's own title for the breadcrumb and the document title.
import { getCurrentScope, onScopeDispose, shallowRef, toValue, watch, type MaybeRefOrGetter } from 'vue'
import { useRoute, type RouteLocationNormalizedLoaded, type RouteRecordNormalized } from 'vue-router'

interface Slot {
  owner: symbol
  record: RouteRecordNormalized | undefined
  title: string
}

const slot = shallowRef<Slot | null>(null)

export function usePageTitle(title: MaybeRefOrGetter<string | null | undefined>): void {
  const owner = Symbol('page')
  const route = useRoute()
  const record = route.matched[route.matched.length - 1]
  watch(
    () => (toValue(title) ?? '').trim(),
    (t) => {
      if (t) slot.value = { owner, record, title: t }
      else if (slot.value?.owner === owner) slot.value = null
    },
    { immediate: true },
  )
  if (getCurrentScope())
    onScopeDispose(() => {
      if (slot.value?.owner === owner) slot.value = null
    })
}

export function currentPageTitle(route: RouteLocationNormalizedLoaded): string | null {
  const s = slot.value
  if (!s || !s.record) return null
  return route.matched.includes(s.record) ? s.title : null
}
