// Remembers the main scroller's position per address: Back and Forward return to it,
// every other change of page starts at the top. A change of the query alone (a drawer
// opening over the page) leaves the page where it is.

import { nextTick, onBeforeUnmount, type Ref } from 'vue'
import type { Router } from 'vue-router'

export function useScrollMemory(router: Router, scroller: Ref<HTMLElement | null>, phone: Ref<boolean>): void {
  const positions = new Map<string, number>()
  let popped = false
  const onPop = () => (popped = true)
  window.addEventListener('popstate', onPop)

  const read = () => (phone.value ? window.scrollY : (scroller.value?.scrollTop ?? 0))
  const write = (top: number) => {
    if (phone.value) window.scrollTo({ top })
    else if (scroller.value) scroller.value.scrollTop = top
  }

  const removeBefore = router.beforeEach((_to, from) => {
    positions.set(from.fullPath, read())
  })
  const removeAfter = router.afterEach((to, from, failure) => {
    const fromHistory = popped
    popped = false
    if (failure) return
    if (to.path === from.path && !fromHistory) return
    void nextTick(() => {
      write(fromHistory ? (positions.get(to.fullPath) ?? 0) : 0)
      if (phone.value && !fromHistory) window.scrollTo({ top: 0 })
    })
  })

  onBeforeUnmount(() => {
    window.removeEventListener('popstate', onPop)
    removeBefore()
    removeAfter()
  })
}
