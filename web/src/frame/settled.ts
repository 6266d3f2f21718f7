// When the frame's own extras may load: the palette's lead list and the screen's later
// controls once the first screen's data are in, the navigation and top bar once the frame
// after them is painted, the overlays' code once the page has also had a quiet moment.
// Neither competes with the screen the person opened the desk on.

import type { QueryClient } from '@tanstack/vue-query'
import { afterPaint, holdLater, whenIdle } from '@orrinvale/kit'
import { computed, inject, onBeforeUnmount, provide, ref, type InjectionKey, type Ref } from 'vue'

export interface FirstScreen {
  /** The first screen has mounted and no query is loading any more. */
  dataIn: Readonly<Ref<boolean>>
  /** The data are in and a frame with them painted (or the screen is taking long). */
  shown: Readonly<Ref<boolean>>
  /** The data are in and the page has had an idle moment since. */
  settled: Readonly<Ref<boolean>>
  /** Told by the page frame when the routed screen has mounted, its queries started. */
  screenMounted: () => void
}

const FIRST_SCREEN: InjectionKey<FirstScreen> = Symbol('first-screen')

/** How long the frame waits for a first screen that does not come in before showing itself whole. */
export const FIRST_SCREEN_BOUND_MS = 1500

/** The frame's watch over its first screen, for the frame and everything inside it. */
export function provideFirstScreen(queryClient: QueryClient): FirstScreen {
  const dataIn = ref(false)
  const shown = ref(false)
  const settled = ref(false)
  let watching = false
  let stopWaiting = () => {}
  let cancelIdle = () => {}
  let cancelPaint = () => {}
  // a screen that fails or never stops loading must not keep the navigation away
  const bound = setTimeout(() => (shown.value = true), FIRST_SCREEN_BOUND_MS)
  // the screen's switches and filter boxes come once its data are in
  const releaseLater = holdLater()
  const check = () => {
    if (dataIn.value || queryClient.isFetching() > 0) return
    dataIn.value = true
    releaseLater()
    stopWaiting()
    cancelPaint = afterPaint(() => (shown.value = true))
    cancelIdle = whenIdle(() => (settled.value = true), 2000)
  }
  // An empty cache when the frame mounts says nothing: the screen may not have asked yet.
  // Its own mount comes after its setup, where its queries start.
  function screenMounted() {
    if (watching) return
    watching = true
    stopWaiting = queryClient.getQueryCache().subscribe(check)
    check()
  }
  onBeforeUnmount(() => {
    releaseLater()
    stopWaiting()
    clearTimeout(bound)
    cancelPaint()
    cancelIdle()
  })
  const watch = { dataIn, shown, settled, screenMounted }
  provide(FIRST_SCREEN, watch)
  return watch
}

/** Outside a frame (a layout on its own) everything counts as settled. */
export function useFirstScreen(): FirstScreen {
  return inject(FIRST_SCREEN, () => ({ dataIn: ref(true), shown: ref(true), settled: ref(true), screenMounted: () => {} }), true)
}

/**
 * Whether an overlay's code should be in: from the first time it is wanted (or the page
 * has settled, when given), for the rest of its host's life, so that a closing overlay
 * keeps its animation.
 */
export function useLoadedOnce(wanted: () => boolean, settled?: Readonly<Ref<boolean>>): Readonly<Ref<boolean>> {
  let loaded = false
  // once true the value reads nothing more, so it stays true
  return computed(() => (loaded ||= settled?.value === true || wanted()))
}
