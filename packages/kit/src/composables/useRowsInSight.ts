// A long list's first drawing holds only the rows a window can show; the rest follow once
// that frame is painted. The rows below the fold cost the first frame their components,
// styles and layout (a queue of 60 rows drew four times what anyone could see), and
// nothing in sight moves when they come: they are added below it.
import { computed, getCurrentScope, onScopeDispose, ref, watch, type Ref } from 'vue'
import { afterPaint } from '../util/idle'

/**
 * How many of `count` rows to draw: at first the rows of `height` px that fit in
 * `viewport` px (the window's height when not given) and two more, then all of them from
 * the frame after the first one that showed rows, for the rest of the list's life.
 */
export function useRowsInSight(count: () => number, height: () => number, viewport?: () => number): Readonly<Ref<number>> {
  const all = ref(false)
  let started = false
  let cancel = () => {}
  watch(
    () => count() > 0,
    (some) => {
      if (!some || started) return
      started = true
      if (typeof requestAnimationFrame === 'undefined') all.value = true
      else cancel = afterPaint(() => (all.value = true))
    },
    { immediate: true, flush: 'post' },
  )
  if (getCurrentScope()) onScopeDispose(() => cancel())
  const inSight = () => {
    const room = viewport ? viewport() : typeof window === 'undefined' ? 0 : window.innerHeight
    return room > 0 ? Math.ceil(room / Math.max(1, height())) + 2 : Infinity
  }
  return computed(() => (all.value ? count() : Math.min(count(), inSight())))
}
