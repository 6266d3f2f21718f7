// Remembers the main scroller's position per address: Back and Forward return to it,
// every other change of page starts at the top. A change of the query alone (a drawer
// opening over the page) leaves the page where it is.

import { nextTick, onBeforeUnmount, type Ref } from 'vue'
import type { Router } from 'vue-router'

export function useScrollMemory(router: Router, scroller: Ref<HTMLElement | null>, phone: Ref<boolean>): void {
  const positions = new Map<string, number>()
  let popped = false
  // The history's own listeners run before the navigation they start goes on.
  const stopListening = router.options.history.listen((_to, _from, info) => {
    if (info.type === 'pop') popped = true
  })

  const read = () => (phone.value ? window.scrollY : (scroller.value?.scrollTop ?? 0))
  const write = (top: number) => {
    if (phone.value) window.scrollTo({ top })
    else if (scroller.value) scroller.value.scrollTop = top
  }

  // A page whose rows arrive a moment later is not tall enough at once: keep trying
  // for a second, until the position is reached.
  let attempt = 0
  function restore(top: number) {
    const mine = ++attempt
    const started = performance.now()
    const step = () => {
      if (mine !== attempt) return
      write(top)
      if (top === 0 || read() >= top - 1 || performance.now() - started > 1000) return
      requestAnimationFrame(step)
    }
    step()
  }

  const removeBefore = router.beforeEach((_to, from) => {
    positions.set(from.fullPath, read())
  })
  const removeAfter = router.afterEach((to, from, failure) => {
    const fromHistory = popped
    popped = false
    if (failure) return
    if (to.path === from.path && !fromHistory) return
    const top = fromHistory ? (positions.get(to.fullPath) ?? 0) : 0
    void nextTick(() => restore(top))
  })

  onBeforeUnmount(() => {
    stopListening()
    removeBefore()
    removeAfter()
  })
}
