// Duplicate, stop or unschedule, and delete: the same on a card and in the results.
import { useQueryClient } from '@tanstack/vue-query'
import { useRouter } from 'vue-router'
import { IcTrash } from '@orrinvale/kit'
import { api, keys, type Campaign } from '../../api'
import { askConfirm } from '../../feedback/confirm'
import { toastFailure } from '../../feedback/failures'
import { toasts } from '../../feedback/toasts'
import { useI18n } from '../../i18n'
import { campaignProgress } from '../shared/segment'
import { statsOf } from './campaign'

export function useCampaignActions() {
  const { t } = useI18n()
  const router = useRouter()
  const queryClient = useQueryClient()
  const name = (c: Campaign) => String(c.name ?? '').trim() || t('crm.campaigns.untitled')
  const refreshList = () => queryClient.invalidateQueries({ queryKey: keys.campaigns.list() })

  async function duplicate(c: Campaign) {
    try {
      const copy = await api.campaigns.save({
        name: t('crm.campaigns.copyOf', { name: String(c.name ?? '') }),
        channel: c.channel,
        subject: c.subject ?? null,
        body: c.body ?? '',
        template_id: c.template_id ?? null,
        segment: c.segment ?? {},
        status: 'draft',
      })
      queryClient.setQueryData(keys.campaigns.one(copy.id), copy)
      void refreshList()
      void router.push(`/campaigns/${copy.id}`)
    } catch (e) {
      toastFailure(e, t)
    }
  }

  async function stop(c: Campaign) {
    const sending = c.status === 'sending'
    const s = statsOf(c)
    const ok = await askConfirm(
      sending
        ? {
            title: t('crm.campaigns.stop.title'),
            message: t('crm.campaigns.stop.text', { sent: campaignProgress(s), total: s.recipients ?? 0 }),
            confirmLabel: t('crm.campaigns.action.stop'),
            tone: 'danger',
          }
        : {
            title: t('crm.campaigns.unschedule.title'),
            message: t('crm.campaigns.unschedule.text', { name: name(c) }),
            confirmLabel: t('crm.campaigns.action.unschedule'),
            tone: 'danger',
          },
    )
    if (!ok) return
    try {
      const saved = await api.campaigns.cancel(c.id)
      queryClient.setQueryData(keys.campaigns.one(c.id), saved)
      void refreshList()
      toasts.success(t('crm.campaigns.stopped'))
    } catch (e) {
      toastFailure(e, t)
    }
  }

  async function remove(c: Campaign) {
    const ok = await askConfirm({
      title: t('crm.campaigns.delete.title', { name: name(c) }),
      message: t('crm.campaigns.delete.text'),
      confirmLabel: t('common.delete'),
      tone: 'danger',
      icon: IcTrash,
    })
    if (!ok) return
    try {
      await api.campaigns.remove(c.id)
      void refreshList()
      toasts.success(t('crm.common.deleted'))
    } catch (e) {
      toastFailure(e, t)
    }
  }

  return { name, duplicate, stop, remove }
}
