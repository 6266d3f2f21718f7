// One shared clock for the page; its timer runs only while someone uses it.
import { computed, getCurrentScope, onScopeDispose, readonly, ref, type ComputedRef, type Ref } from 'vue'
import { todayIn } from './dates'
import { company } from './company'

const now = ref(Date.now())
let users = 0
let timer: ReturnType<typeof setInterval> | null = null

export function useNow(): Readonly<Ref<number>> {
  // a starting user reads the clock anew, unless it was read this second: each reading
  // recomputes every time already on screen, once for each row of a long list
  const t = Date.now()
  if (Math.abs(t - now.value) >= 1000) now.value = t
  if (getCurrentScope()) {
    users++
    if (!timer) timer = setInterval(() => (now.value = Date.now()), 30_000)
    onScopeDispose(() => {
      users--
      if (users === 0 && timer) {
        clearInterval(timer)
        timer = null
      }
    })
  }
  return readonly(now)
}

/** Today's day in the company zone, following the shared clock. */
export function useToday(): ComputedRef<string> {
  const n = useNow()
  return computed(() => todayIn(company.timezone, n.value))
}
