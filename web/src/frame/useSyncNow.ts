// "Sync now", shared by the sync indicator and the centre's Settings section: one run at
// a time, the answer kept as the workspace status, every cached query marked stale. Only
// an answer that is up to date says so; any other state shows its own message as a
// warning, so a sync that never reached the centre is not taken for a success.

import { useQueryClient } from '@tanstack/vue-query'
import { ref, type Ref } from 'vue'
import { api, type WorkspaceStatus } from '../api'
import { failureText } from '../feedback/failures'
import { toasts } from '../feedback/toasts'
import { useI18n, type Translate } from '../i18n'
import { useCrm } from '../stores/crm'

/** The toast a sync-now answer earns: success only for "idle", else the state's message. */
export function syncNowToast(status: WorkspaceStatus | null, t: Translate, centre: string): { tone: 'success' | 'warning'; text: string } {
  const sync = status?.sync
  const state = typeof sync?.state === 'string' && sync.state ? sync.state : 'off'
  if (state === 'idle') return { tone: 'success', text: t('crm.workspace.sync.done', { centre }) }
  const message = typeof sync?.error === 'string' ? sync.error.trim() : ''
  if (message) return { tone: 'warning', text: message }
  const known = ['syncing', 'offline', 'error'].includes(state) ? state : 'error'
  return { tone: 'warning', text: t(`crm.workspace.sync.state.${known}`) }
}

export interface SyncNowOptions {
  /** After a failure, read the status again so the page shows what the core holds. */
  reloadOnFailure?: boolean
}

export function useSyncNow(options: SyncNowOptions = {}): { running: Ref<boolean>; run: () => Promise<void> } {
  const crm = useCrm()
  const queryClient = useQueryClient()
  const { t } = useI18n()
  const running = ref(false)

  async function run(): Promise<void> {
    if (running.value) return
    running.value = true
    try {
      const status = await api.workspace.syncNow()
      crm.setWorkspace(status)
      void queryClient.invalidateQueries()
      const toast = syncNowToast(status, t, crm.centreName)
      toasts[toast.tone](toast.text)
    } catch (e) {
      toasts.error(failureText(e, t, 'sign-in'))
      if (options.reloadOnFailure) await crm.loadWorkspace()
    } finally {
      running.value = false
    }
  }

  return { running, run }
}
