// The title key of each page of the frame, by route name; the placeholder pages and
// the frame's navigation read it.

export const ROUTE_TITLE: Record<string, string> = {
  leads: 'crm.nav.leads',
  pipeline: 'crm.nav.pipeline',
  calls: 'crm.nav.calls',
  'call-live': 'crm.nav.calls',
  inbox: 'crm.nav.inbox',
  tasks: 'crm.nav.tasks',
  campaigns: 'crm.nav.campaigns',
  campaign: 'crm.nav.campaigns',
  'campaign-new': 'crm.nav.campaigns',
  automations: 'crm.nav.automations',
  automation: 'crm.nav.automations',
  'automation-new': 'crm.nav.automations',
  library: 'crm.nav.library',
  script: 'crm.nav.library',
  'script-new': 'crm.nav.library',
  mentra: 'crm.nav.mentra',
  team: 'crm.nav.team',
  reports: 'crm.nav.reports',
  settings: 'crm.nav.settings',
}

export function routeTitleKey(name: unknown, isAdmin: boolean): string | null {
  if (name === 'home') return isAdmin ? 'crm.nav.overview' : 'crm.nav.today'
  if (name === 'team-member') return isAdmin ? 'crm.nav.team' : 'crm.nav.coach'
  return typeof name === 'string' ? (ROUTE_TITLE[name] ?? null) : null
}
