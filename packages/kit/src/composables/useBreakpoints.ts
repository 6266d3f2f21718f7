// The page's three width classes, one shared watcher set for all components.
import { effectScope, getCurrentScope, onScopeDispose, type EffectScope, type Ref } from 'vue'
import { useMediaQuery } from '@vueuse/core'

export interface Breakpoints {
  isPhone: Readonly<Ref<boolean>>
  isTablet: Readonly<Ref<boolean>>
  isDesktop: Readonly<Ref<boolean>>
}

let shared: { scope: EffectScope; value: Breakpoints; users: number } | null = null

export function useBreakpoints(): Breakpoints {
  if (!shared) {
    const scope = effectScope(true)
    const value = scope.run(() => ({
      isPhone: useMediaQuery('(max-width: 767.98px)'),
      isTablet: useMediaQuery('(min-width: 768px) and (max-width: 1023.98px)'),
      isDesktop: useMediaQuery('(min-width: 1024px)'),
    }))!
    shared = { scope, value, users: 0 }
  }
  const s = shared
  if (getCurrentScope()) {
    s.users++
    onScopeDispose(() => {
      s.users--
      if (s.users === 0 && shared === s) {
        s.scope.stop()
        shared = null
      }
    })
  }
  return s.value
}
