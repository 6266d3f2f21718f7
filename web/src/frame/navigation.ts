// The CRM's navigation, rebuilt whenever the user, the language or the badges change.
// Everyone sees every entry; the role changes only the home and team entries.

import type { Component } from 'vue'
import type { Badges, User } from '../api'
import type { NavIcons } from './navIcons'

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

/**
 * The entries, with their icons once those are in (they load with the frame's navigation).
 */
export function buildNavigation(
  user: Pick<User, 'id' | 'role'> | null,
  badges: Badges,
  t: T,
  icons: NavIcons | null = null,
): { groups: NavGroup[]; personal: NavEntry[] } {
  const admin = user?.role === 'admin'
  const ic = (name: keyof NavIcons) => (icons ? { icon: icons[name][0], iconActive: icons[name][1] } : {})
  const groups: NavGroup[] = [
    {
      id: 'main',
      entries: [
        admin
          ? { key: 'home', title: t('crm.nav.overview'), path: '/', ...ic('overview'), hotkey: 'o', tab: true }
          : { key: 'home', title: t('crm.nav.today'), path: '/', ...ic('today'), hotkey: 't', tab: true },
        { key: 'leads', title: t('crm.nav.leads'), path: '/leads', ...ic('leads'), hotkey: 'l', tab: true },
        { key: 'pipeline', title: t('crm.nav.pipeline'), path: '/pipeline', ...ic('pipeline'), hotkey: 'p', tab: true },
        { key: 'calls', title: t('crm.nav.calls'), path: '/calls', ...ic('calls'), hotkey: 'c', badge: badges.queue, tab: true },
        { key: 'inbox', title: t('crm.nav.inbox'), path: '/inbox', ...ic('inbox'), hotkey: 'i', badge: badges.inbox, urgent: true },
        { key: 'tasks', title: t('crm.nav.tasks'), path: '/tasks', ...ic('tasks'), hotkey: 'f', badge: badges.tasks },
      ],
    },
    {
      id: 'reach',
      title: t('crm.nav.grow'),
      entries: [
        { key: 'campaigns', title: t('crm.nav.campaigns'), path: '/campaigns', ...ic('campaigns') },
        { key: 'automations', title: t('crm.nav.automations'), path: '/automations', ...ic('automations') },
        { key: 'library', title: t('crm.nav.library'), path: '/library', ...ic('library') },
      ],
    },
    {
      id: 'insight',
      title: t('crm.nav.insight'),
      entries: [
        { key: 'mentra', title: t('crm.nav.mentra'), path: '/mentra', ...ic('mentra'), hotkey: 'a' },
        admin
          ? { key: 'team', title: t('crm.nav.team'), path: '/team', ...ic('team'), hotkey: 'm' }
          : { key: 'team', title: t('crm.nav.coach'), path: `/team/${user?.id ?? 0}`, ...ic('coach'), hotkey: 'm' },
        { key: 'reports', title: t('crm.nav.reports'), path: '/reports', ...ic('reports'), hotkey: 'r' },
      ],
    },
  ]
  const personal: NavEntry[] = [
    { key: 'settings', title: t('crm.nav.settings'), path: '/settings', ...ic('settings'), hotkey: 's' },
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

export interface Crumb {
  label: string
  to?: string
}

/** Every entry of the groups, then the personal ones: the order the frame searches them in. */
export function allEntries(groups: readonly NavGroup[], personal: readonly NavEntry[]): NavEntry[] {
  return [...groups.flatMap((g) => g.entries), ...personal]
}

/** The section the address is in (the longest matching path), then the page's own title. */
export function breadcrumbTrail(entries: readonly NavEntry[], address: string, pageTitle: string | null): Crumb[] {
  const byLength = [...entries].sort((a, b) => b.path.length - a.path.length)
  const section = byLength.find((e) => pathMatches(e.path, address))
  const trail: Crumb[] = section ? [{ label: section.title, to: section.path }] : []
  // a page that is its section's own ("Inbox" in Inbox) adds no second crumb
  if (pageTitle && pageTitle !== section?.title) trail.push({ label: pageTitle })
  return trail
}

/** "Leads · Kelvara Academy · OrrinVale CRM", leaving out the empty parts. */
export function documentTitle(lastCrumb: string | undefined, workspace: string, app: string): string {
  return [lastCrumb ?? '', workspace, ['OrrinVale', app].filter(Boolean).join(' ')].filter(Boolean).join(' · ')
}

/** The workspace card's second line: the centre's host when linked, else the branch. */
export function workspaceDetail(centreMode: boolean, centreUrl: string | null | undefined, branch: unknown): string {
  if (centreMode) return (centreUrl ?? '').replace(/^[a-z][a-z0-9+.-]*:\/\//i, '').split('/')[0]
  return typeof branch === 'string' ? branch : ''
}

/** A count for a badge: nothing for 0, "99+" above 99. */
export function badgeText(n: number | undefined): string {
  if (!n || n <= 0) return ''
  return n > 99 ? '99+' : String(n)
}

/** The phone's bottom tabs: the entries marked as tabs, in navigation order, at most four. */
export function tabEntries(groups: readonly NavGroup[]): NavEntry[] {
  return groups.flatMap((g) => g.entries).filter((e) => e.tab).slice(0, 4)
}

export interface MoreSection {
  id: string
  title?: string
  entries: NavEntry[]
}

/** What the phone's "More" sheet lists: each group's entries that are not tabs, then the personal ones. */
export function moreSections(groups: readonly NavGroup[], personal: readonly NavEntry[], mineTitle: string): MoreSection[] {
  const tabs = new Set(tabEntries(groups).map((e) => e.key))
  const sections: MoreSection[] = groups.map((g) => ({ id: g.id, title: g.title, entries: g.entries.filter((e) => !tabs.has(e.key)) }))
  sections.push({ id: 'mine', title: mineTitle, entries: [...personal] })
  return sections.filter((s) => s.entries.length > 0)
}
