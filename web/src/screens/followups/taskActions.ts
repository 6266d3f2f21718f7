// Ticking, opening again and deleting a follow-up, shared by the Follow-ups screen and
// the lead drawer: one completion at a time per row, the caches that show follow-ups
// refreshed, and an Undo on the toast.

import { reactive } from 'vue'
import { IcTrash } from '@orrinvale/kit'
import { api, useRefresh, type Family } from '../../api'
import { askConfirm } from '../../feedback/confirm'
import { toasts } from '../../feedback/toasts'
import { toastFailure } from '../../feedback/failures'
import { useI18n } from '../../i18n'

export const TASK_FAMILIES: readonly Family[] = ['tasks', 'today', 'lead', 'calls-queue']

export interface TaskRef {
  id: number
  title: string
  done_at?: string | null
}

export interface TaskActionOptions {
  /** Families refreshed beside the four that show follow-ups. */
  alsoRefresh?: readonly Family[]
  /** The key of the "done" toast. */
  doneKey?: string
}

export function useTaskActions(options: TaskActionOptions = {}) {
  const refreshAll = useRefresh()
  const { t } = useI18n()
  const completing = reactive(new Set<number>())
  const families = [...TASK_FAMILIES, ...(options.alsoRefresh ?? [])]

  const refresh = () => refreshAll(...families)

  function fail(e: unknown) {
    toastFailure(e, t)
  }

  async function reopen(task: TaskRef): Promise<void> {
    try {
      await api.tasks.complete(task.id, false)
      await refresh()
    } catch (e) {
      fail(e)
    }
  }

  /** Marks an open follow-up done (once, however often it is clicked), or opens a done one again. */
  async function tick(task: TaskRef): Promise<void> {
    if (completing.has(task.id)) return
    if (task.done_at) return reopen(task)
    completing.add(task.id)
    try {
      await api.tasks.complete(task.id, true)
      await refresh()
      toasts.success(t(options.doneKey ?? 'crm.tasks.toast.done'), {
        description: task.title,
        action: { label: t('common.undo'), onClick: () => void reopen(task) },
      })
    } catch (e) {
      fail(e)
    } finally {
      completing.delete(task.id)
    }
  }

  async function remove(task: TaskRef): Promise<boolean> {
    const answer = await askConfirm({
      title: t('crm.tasks.delete.title'),
      message: t('crm.tasks.delete.text', { title: task.title }),
      confirmLabel: t('common.delete'),
      tone: 'danger',
      icon: IcTrash,
    })
    if (!answer) return false
    try {
      await api.tasks.remove(task.id)
      await refresh()
      toasts.success(t('crm.tasks.toast.deleted'))
      return true
    } catch (e) {
      fail(e)
      return false
    }
  }

  return { completing, tick, reopen, remove, refresh }
}
