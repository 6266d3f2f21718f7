// Notices a newer build of the page: every ten minutes while the window is visible,
// compare /version.json with the build id compiled into this code.

import { onBeforeUnmount, onMounted, ref, type Ref } from 'vue'

export const BUILD_ID: string = typeof __BUILD_ID__ === 'string' ? __BUILD_ID__ : ''
export const CHECK_MS = 600_000

export function createVersionCheck(buildId = BUILD_ID, now: () => number = Date.now) {
  const stale = ref(false)
  let last = now()

  async function check(): Promise<void> {
    if (stale.value) return
    if (typeof document !== 'undefined' && document.visibilityState !== 'visible') return
    if (now() - last < CHECK_MS) return
    last = now()
    try {
      const res = await fetch(`/version.json?t=${last}`, { cache: 'no-store' })
      if (!res.ok) return
      const body = (await res.json()) as { build?: unknown }
      if (typeof body?.build === 'string' && body.build && body.build !== buildId) stale.value = true
    } catch {
      // no file or no answer: no banner
    }
  }

  return { stale, check, markMounted: () => { last = now() } }
}

export function useVersionCheck(): { stale: Ref<boolean>; reload: () => void } {
  const vc = createVersionCheck()
  let timer: ReturnType<typeof setInterval> | undefined
  const onVisibility = () => void vc.check()
  onMounted(() => {
    vc.markMounted()
    timer = setInterval(() => void vc.check(), CHECK_MS)
    document.addEventListener('visibilitychange', onVisibility)
  })
  onBeforeUnmount(() => {
    clearInterval(timer)
    document.removeEventListener('visibilitychange', onVisibility)
  })
  return { stale: vc.stale, reload: () => location.reload() }
}
