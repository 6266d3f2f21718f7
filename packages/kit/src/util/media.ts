// A reactive media query that counts as false where the platform cannot tell.
import { shallowRef, type Ref } from 'vue'

const cache = new Map<string, Ref<boolean>>()

/** One shared flag per query for the page's life (the listeners are few and cheap). */
export function mediaQuery(query: string): Readonly<Ref<boolean>> {
  let flag = cache.get(query)
  if (flag) return flag
  flag = shallowRef(false)
  cache.set(query, flag)
  try {
    const mql = globalThis.matchMedia?.(query)
    if (mql) {
      flag.value = mql.matches
      const f = flag
      mql.addEventListener?.('change', (e) => (f.value = e.matches))
    }
  } catch {
    /* no media queries: false */
  }
  return flag
}

export function prefersReducedMotion(): boolean {
  if (globalThis.document?.documentElement?.dataset?.motion === 'reduced') return true
  try {
    return !!globalThis.matchMedia?.('(prefers-reduced-motion: reduce)').matches
  } catch {
    return false
  }
}
