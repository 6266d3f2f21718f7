// The width of a chooser's list: the one asked for, else its trigger's width (at least
// `least` px), taken when the list opens. Reading the trigger's width whenever the chooser
// is drawn made the browser lay the whole page out once more before its first frame.
import { computed, ref, watch, type ComputedRef, type Ref } from 'vue'

export function usePopWidth(
  trigger: Readonly<Ref<HTMLElement | null>>,
  open: Readonly<Ref<boolean>>,
  width: () => string | undefined,
  least: number,
): ComputedRef<string> {
  const measured = ref(`${least}px`)
  watch(
    open,
    (isOpen) => {
      if (isOpen) measured.value = `${Math.max(trigger.value?.offsetWidth ?? 0, least)}px`
    },
    { flush: 'sync' },
  )
  return computed(() => width() ?? measured.value)
}
