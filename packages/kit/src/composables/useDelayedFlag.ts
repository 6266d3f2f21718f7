// A loading flag without flicker: it shows only after `delay` and then stays `minVisible`.
import { getCurrentScope, onScopeDispose, ref, toValue, watch, type MaybeRefOrGetter, type Ref } from 'vue'

export interface DelayedFlagOptions {
  delay?: number
  minVisible?: number
}

export function useDelayedFlag(source: MaybeRefOrGetter<boolean>, options: DelayedFlagOptions = {}): Readonly<Ref<boolean>> {
  const delay = options.delay ?? 150
  const minVisible = options.minVisible ?? 300
  const flag = ref(false)
  let showTimer: ReturnType<typeof setTimeout> | null = null
  let hideTimer: ReturnType<typeof setTimeout> | null = null
  let shownAt = 0

  function clearShow() {
    if (showTimer) clearTimeout(showTimer)
    showTimer = null
  }
  function clearHide() {
    if (hideTimer) clearTimeout(hideTimer)
    hideTimer = null
  }

  watch(
    () => !!toValue(source),
    (on) => {
      if (on) {
        clearHide()
        if (!flag.value && !showTimer) {
          showTimer = setTimeout(() => {
            showTimer = null
            flag.value = true
            shownAt = Date.now()
          }, delay)
        }
      } else {
        clearShow()
        if (flag.value && !hideTimer) {
          const left = minVisible - (Date.now() - shownAt)
          if (left <= 0) flag.value = false
          else
            hideTimer = setTimeout(() => {
              hideTimer = null
              flag.value = false
            }, left)
        }
      }
    },
    { immediate: true },
  )

  if (getCurrentScope())
    onScopeDispose(() => {
      clearShow()
      clearHide()
    })
  return flag
}
