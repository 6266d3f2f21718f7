// The frame's navigation: which entry an address highlights, the breadcrumb trail and
// document title, badges, and what the phone's tabs and "More" sheet hold.
import { describe, expect, it } from 'vitest'
import {
  allEntries, badgeText, breadcrumbTrail, buildNavigation, currentEntry, documentTitle, moreSections, tabEntries, workspaceDetail,
} from './navigation'

const t = (key: string) => key.replace('crm.nav.', '')
const badges = { inbox: 3, tasks: 0, queue: 150, notifications: 2 }
const admin = buildNavigation({ id: 1, role: 'admin' }, badges, t)
const agent = buildNavigation({ id: 5, role: 'agent' }, badges, t)
const entries = (nav: typeof admin) => allEntries(nav.groups, nav.personal)

describe('navigation', () => {
  it('lists the groups and entries in order; the role changes only home and team', () => {
    const keys = (nav: typeof admin) => nav.groups.map((g) => [g.id, g.entries.map((e) => e.key)])
    const order = [
      ['main', ['home', 'leads', 'pipeline', 'calls', 'inbox', 'tasks']],
      ['reach', ['campaigns', 'automations', 'library']],
      ['insight', ['mentra', 'team', 'reports']],
    ]
    expect(keys(admin)).toEqual(order)
    expect(keys(agent)).toEqual(order)
    expect(admin.personal.map((e) => e.key)).toEqual(['settings'])
    const pick = (nav: typeof admin, key: string) => entries(nav).find((e) => e.key === key)!
    expect([pick(admin, 'home').title, pick(admin, 'home').hotkey]).toEqual(['overview', 'o'])
    expect([pick(agent, 'home').title, pick(agent, 'home').hotkey]).toEqual(['today', 't'])
    expect([pick(admin, 'team').title, pick(admin, 'team').path]).toEqual(['team', '/team'])
    expect([pick(agent, 'team').title, pick(agent, 'team').path]).toEqual(['coach', '/team/5'])
    expect(buildNavigation(null, badges, t).groups[2].entries[1].path).toBe('/team/0')
  })

  it.each([
    ['/', 'admin', 'home'],
    ['/leads', 'admin', 'leads'],
    ['/leadsx', 'admin', null],
    ['/calls/live/7', 'admin', 'calls'],
    ['/library/scripts/3', 'admin', 'library'],
    ['/team/5', 'admin', 'team'],
    ['/team/5', 'agent', 'team'],
    ['/team/4', 'agent', null],
    ['/settings/stages', 'agent', 'settings'],
    ['/nowhere', 'agent', null],
  ])('%s for %s highlights %s', (address, role, key) => {
    expect(currentEntry(entries(role === 'admin' ? admin : agent), address)?.key ?? null).toBe(key)
  })

  it('builds the trail from the section and the page’s own title, and the title from the trail', () => {
    expect(breadcrumbTrail(entries(admin), '/campaigns/12', 'Spring open day')).toEqual([
      { label: 'campaigns', to: '/campaigns' },
      { label: 'Spring open day' },
    ])
    expect(breadcrumbTrail(entries(admin), '/inbox', 'inbox')).toEqual([{ label: 'inbox', to: '/inbox' }])
    expect(breadcrumbTrail(entries(admin), '/campaigns', 'campaigns')).toEqual([{ label: 'campaigns', to: '/campaigns' }])
    expect(breadcrumbTrail(entries(admin), '/nowhere', null)).toEqual([])
    expect(documentTitle('Leads', 'Kelvara Academy', 'CRM')).toBe('Leads · Kelvara Academy · OrrinVale CRM')
    expect(documentTitle('Leads', '', 'CRM')).toBe('Leads · OrrinVale CRM')
    expect(documentTitle(undefined, '', '')).toBe('OrrinVale')
  })

  it.each([
    [0, ''],
    [undefined, ''],
    [7, '7'],
    [99, '99'],
    [150, '99+'],
  ])('a badge of %s reads "%s"', (n, text) => {
    expect(badgeText(n)).toBe(text)
  })

  it('gives phones four tabs and leaves the rest to "More", personal entries under Mine', () => {
    expect(tabEntries(admin.groups).map((e) => e.key)).toEqual(['home', 'leads', 'pipeline', 'calls'])
    expect(moreSections(admin.groups, admin.personal, 'Mine').map((s) => [s.id, s.entries.map((e) => e.key)])).toEqual([
      ['main', ['inbox', 'tasks']],
      ['reach', ['campaigns', 'automations', 'library']],
      ['insight', ['mentra', 'team', 'reports']],
      ['mine', ['settings']],
    ])
  })

  it.each([
    [true, 'https://kelvara.example/api', 'Chilonzor', 'kelvara.example'],
    [true, 'kelvara.example:8443/x', '', 'kelvara.example:8443'],
    [false, 'https://kelvara.example', 'Chilonzor', 'Chilonzor'],
    [false, null, 7, ''],
  ])('the workspace card detail (centre %s, %s, %s)', (centre, url, branch, want) => {
    expect(workspaceDetail(centre as boolean, url as string | null, branch)).toBe(want)
  })
})
