// When the frame's own extras may load: the palette's lead list and the screen's later
// controls once the first screen's data are in, the overlays' code once the page has also
// had a quiet moment after them.
// Neither competes with the screen the person opened the desk on.

import type { QueryClient } from '@tanstack/vue-query'
import { holdLater, whenIdle } from '@orrinvale/kit'
import { computed, inject, onBeforeUnmount, provide, ref, type InjectionKey, type Ref } from 'vue'

export interface FirstScreen {
  /** The first screen has mounted and no query is loading any more. */
  dataIn: Readonly<Ref<boolean>>
  /** The data are in and the page has had an idle moment since. */
  settled: Readonly<Ref<boolean>>
  /** Told by the page frame when the routed screen has mounted, its queries started. */
  screenMounted: () => void
}

const FIRST_SCREEN: InjectionKey<FirstScreen> = Symbol('first-screen')

/** The frame's watch over its first screen, for the frame and everything inside it. */
export function provideFirstScreen(queryClient: QueryClient): FirstScreen {
  const dataIn = ref(false)
  const settled = ref(false)
  let watching = false
  let stopWaiting = () => {}
  let cancelIdle = () => {}
  // the screen's switches and filter boxes come once its data are in
  const releaseLater = holdLater()
  const check = () => {
    if (dataIn.value || queryClient.isFetching() > 0) return
    dataIn.value = true
    releaseLater()
    stopWaiting()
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
    cancelIdle()
  })
  const watch = { dataIn, settled, screenMounted }
  provide(FIRST_SCREEN, watch)
  return watch
}

/** Outside a frame (a layout on its own) everything counts as settled. */
export function useFirstScreen(): FirstScreen {
  return inject(FIRST_SCREEN, () => ({ dataIn: ref(true), settled: ref(true), screenMounted: () => {} }), true)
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
