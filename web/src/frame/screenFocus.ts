// After sign-in and after every move to another screen the keyboard focus goes to the main
// region, which holds the new screen: the keyboard goes on from the screen, not from the top
// of the page or from a link of the old one, and a screen reader says where it arrived. The
// region stays while screens come and go, so the focus is not lost when a screen draws again.
// A screen that places the focus itself (a field), or an overlay that opens, keeps it.

import { onBeforeUnmount, onMounted, type Ref } from 'vue'
import type { Router } from 'vue-router'

const OPEN_OVERLAY = '[role="dialog"][data-state="open"], [role="alertdialog"][data-state="open"]'

/** True when something already holds the focus on purpose: inside the screen or an open overlay. */
function placedAlready(main: HTMLElement): boolean {
  const active = document.activeElement
  if (document.querySelector(OPEN_OVERLAY)) return true
  return !!active && active !== document.body && active !== main && main.contains(active)
}

/** Moves the focus to `main` once the new screen has drawn; the last call wins. */
export function createScreenFocus(main: () => HTMLElement | null) {
  let run = 0
  return function focusScreen(): void {
    const mine = ++run
    requestAnimationFrame(() => {
      const el = main()
      if (mine === run && el && !placedAlready(el)) el.focus({ preventScroll: true })
    })
  }
}

/** For the frame: focus the screen when the frame appears (after sign-in) and after each move to another path. */
export function useScreenFocus(router: Router, main: Ref<HTMLElement | null>): void {
  const focusScreen = createScreenFocus(() => main.value)
  const stop = router.afterEach((to, from, failure) => {
    if (!failure && to.path !== from.path) focusScreen()
  })
  onMounted(focusScreen)
  onBeforeUnmount(stop)
}
