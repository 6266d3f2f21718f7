// A long list's first drawing holds only the rows a window can show; the rest follow once
// that frame is painted. The rows below the fold cost the first frame their components,
// styles and layout (a queue of 60 rows drew four times what anyone could see), and
// nothing in sight moves when they come: they are added below it.
import { computed, getCurrentScope, onScopeDispose, ref, watch, type Ref } from 'vue'
import { afterPaint } from '../util/idle'

/**
 * Turns true the frame after the first one painted once `ready()` held, and stays true for
 * the rest of the owner's life: what a screen shows below its first figures waits for it.
 */
export function useAfterFirstPaint(ready: () => boolean): Readonly<Ref<boolean>> {
  const painted = ref(false)
  let started = false
  let cancel = () => {}
  watch(
    ready,
    (now) => {
      if (!now || started) return
      started = true
      if (typeof requestAnimationFrame === 'undefined') painted.value = true
      else cancel = afterPaint(() => (painted.value = true))
    },
    { immediate: true, flush: 'post' },
  )
  if (getCurrentScope()) onScopeDispose(() => cancel())
  return painted
}

/**
 * How many of `count` rows to draw: at first the rows of `height` px that fit in
 * `viewport` px (the window's height when not given) and two more, then all of them from
 * the frame after the first one that showed rows, for the rest of the list's life.
 */
export function useRowsInSight(count: () => number, height: () => number, viewport?: () => number): Readonly<Ref<number>> {
  const all = useAfterFirstPaint(() => count() > 0)
  const inSight = () => {
    const room = viewport ? viewport() : typeof window === 'undefined' ? 0 : window.innerHeight
    return room > 0 ? Math.ceil(room / Math.max(1, height())) + 2 : Infinity
  }
  return computed(() => (all.value ? count() : Math.min(count(), inSight())))
}
