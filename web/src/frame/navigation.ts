// The CRM's navigation, rebuilt whenever the user, the language or the badges change.
// Everyone sees every entry; the role changes only the home and team entries.

import type { Component } from 'vue'
import {
  IcBolt, IcBoltDuo, IcCall, IcCallDuo, IcChecklist, IcChecklistDuo, IcKanban, IcKanbanDuo, IcLead, IcLeadDuo,
  IcMedal, IcMedalDuo, IcMegaphone, IcMegaphoneDuo, IcMessages, IcMessagesDuo, IcOverview, IcOverviewDuo,
  IcPodium, IcPodiumDuo, IcReports, IcReportsDuo, IcSettings, IcSettingsDuo, IcSparkles, IcSparklesDuo,
  IcTemplate, IcTemplateDuo, IcToday, IcTodayDuo,
} from '@orrinvale/kit'
import type { Badges, User } from '../api'

export interface NavEntry {
  key: string
  title: string
  path: string
  icon?: Component
  iconActive?: Component
  hotkey?: string
  badge?: number
  urgent?: boolean
  tab?: boolean
}

export interface NavGroup {
  id: string
  title?: string
  entries: NavEntry[]
}

type T = (key: string) => string

export function buildNavigation(user: Pick<User, 'id' | 'role'> | null, badges: Badges, t: T): { groups: NavGroup[]; personal: NavEntry[] } {
  const admin = user?.role === 'admin'
  const groups: NavGroup[] = [
    {
      id: 'main',
      entries: [
        admin
          ? { key: 'home', title: t('crm.nav.overview'), path: '/', icon: IcOverview, iconActive: IcOverviewDuo, hotkey: 'o', tab: true }
          : { key: 'home', title: t('crm.nav.today'), path: '/', icon: IcToday, iconActive: IcTodayDuo, hotkey: 't', tab: true },
        { key: 'leads', title: t('crm.nav.leads'), path: '/leads', icon: IcLead, iconActive: IcLeadDuo, hotkey: 'l', tab: true },
        { key: 'pipeline', title: t('crm.nav.pipeline'), path: '/pipeline', icon: IcKanban, iconActive: IcKanbanDuo, hotkey: 'p', tab: true },
        { key: 'calls', title: t('crm.nav.calls'), path: '/calls', icon: IcCall, iconActive: IcCallDuo, hotkey: 'c', badge: badges.queue, tab: true },
        { key: 'inbox', title: t('crm.nav.inbox'), path: '/inbox', icon: IcMessages, iconActive: IcMessagesDuo, hotkey: 'i', badge: badges.inbox, urgent: true },
        { key: 'tasks', title: t('crm.nav.tasks'), path: '/tasks', icon: IcChecklist, iconActive: IcChecklistDuo, hotkey: 'f', badge: badges.tasks },
      ],
    },
    {
      id: 'reach',
      title: t('crm.nav.grow'),
      entries: [
        { key: 'campaigns', title: t('crm.nav.campaigns'), path: '/campaigns', icon: IcMegaphone, iconActive: IcMegaphoneDuo },
        { key: 'automations', title: t('crm.nav.automations'), path: '/automations', icon: IcBolt, iconActive: IcBoltDuo },
        { key: 'library', title: t('crm.nav.library'), path: '/library', icon: IcTemplate, iconActive: IcTemplateDuo },
      ],
    },
    {
      id: 'insight',
      title: t('crm.nav.insight'),
      entries: [
        { key: 'mentra', title: t('crm.nav.mentra'), path: '/mentra', icon: IcSparkles, iconActive: IcSparklesDuo, hotkey: 'a' },
        admin
          ? { key: 'team', title: t('crm.nav.team'), path: '/team', icon: IcPodium, iconActive: IcPodiumDuo, hotkey: 'm' }
          : { key: 'team', title: t('crm.nav.coach'), path: `/team/${user?.id ?? 0}`, icon: IcMedal, iconActive: IcMedalDuo, hotkey: 'm' },
        { key: 'reports', title: t('crm.nav.reports'), path: '/reports', icon: IcReports, iconActive: IcReportsDuo, hotkey: 'r' },
      ],
    },
  ]
  const personal: NavEntry[] = [
    { key: 'settings', title: t('crm.nav.settings'), path: '/settings', icon: IcSettings, iconActive: IcSettingsDuo, hotkey: 's' },
  ]
  return { groups, personal }
}

export function pathMatches(entryPath: string, address: string): boolean {
  if (entryPath === '/') return address === '/'
  return address === entryPath || address.startsWith(entryPath + '/')
}

/** The entry whose path matches the address, the longest path winning (ties: the earlier). */
export function currentEntry(entries: readonly NavEntry[], address: string): NavEntry | null {
  let best: NavEntry | null = null
  for (const e of entries) if (pathMatches(e.path, address) && (!best || e.path.length > best.path.length)) best = e
  return best
}
