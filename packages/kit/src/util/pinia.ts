// Whether a page store is there to read (the kit also works in pages without one).
import { getActivePinia } from 'pinia'
import { getCurrentInstance } from 'vue'

export function hasPinia(): boolean {
  const inst = getCurrentInstance()
  if (inst) return !!inst.appContext.config.globalProperties.$pinia
  return !!getActivePinia()
}
