// The address table. Every screen's code is fetched the first time its route is
// entered; the first screens a person opens the desk on also name the data they show
// first, which the start-up asks for beside their code. The code that asks them loads
// with the opening screen only.

import type { QueryClient } from '@tanstack/vue-query'
import type { RouteLocationNormalized, RouteRecordRaw } from 'vue-router'
import type { Stage } from '../api'
import type { BundleName } from '../i18n/bundles'
import { loadHome } from '../screens/home/parts'
import { sectionOf } from '../screens/reports/section'
import { loadSection } from '../screens/reports/sections'
import { useCrm } from '../stores/crm'

/** What a screen's first request depends on, known once the session is checked. */
export interface Opening {
  queryClient: QueryClient
  to: RouteLocationNormalized
  isAdmin: boolean
  userId: number | null
  stages: readonly Stage[]
}

declare module 'vue-router' {
  interface RouteMeta {
    public?: boolean
    admin?: boolean
    layout?: 'full'
    /** Loads what asks the screen's first data when the desk opens on it. */
    prefetch?: () => Promise<(opening: Opening) => void>
    /** The message bundles the screen first shows, asked beside its code when the desk opens on it. */
    texts?: (isAdmin: boolean) => readonly BundleName[]
  }
}

type Prefetch = (opening: Opening) => void

const openings: Record<string, () => Promise<Prefetch>> = {
  home: () =>
    import('../screens/reports/queries').then(
      (m): Prefetch => (o) => (o.isAdmin ? m.prefetchOverview(o.queryClient, o.to) : void o.queryClient.prefetchQuery(m.todayQuery())),
    ),
  leads: () => import('../screens/leads/queries').then((m): Prefetch => (o) => m.prefetchRegister(o.queryClient, o.to, o)),
  pipeline: () => import('../screens/pipeline/queries').then((m): Prefetch => (o) => m.prefetchBoard(o.queryClient, o.isAdmin, o.userId)),
  calls: () =>
    import('../screens/calls/queries').then((m): Prefetch => (o) => m.prefetchQueue(o.queryClient, o.to.params.section, o.isAdmin, o.userId)),
  mentra: () => import('../screens/mentra/queries').then((m): Prefetch => (o) => void o.queryClient.prefetchQuery(m.conversationsQuery())),
  reports: () => import('../screens/reports/queries').then((m): Prefetch => (o) => m.prefetchOverview(o.queryClient, o.to)),
}

export const routes: RouteRecordRaw[] = [
  { path: '/welcome', name: 'welcome', component: () => import('../screens/workspace/WelcomeScreen.vue'), meta: { public: true } },
  { path: '/sign-in', name: 'sign-in', component: () => import('../screens/workspace/SignIn.vue'), meta: { public: true } },
  {
    path: '/',
    component: () => import('../frame/CrmShell.vue'),
    children: [
      {
        path: '',
        component: () => import('../frame/PageFrame.vue'),
        children: [
          {
            path: '',
            name: 'home',
            component: () => import('../screens/home/HomeScreen.vue'),
            // the screen's face for this person is in before it is drawn
            beforeEnter: async () => {
              await loadHome(useCrm().isAdmin)
            },
            meta: { prefetch: openings.home, texts: (admin) => (admin ? ['home', 'reports'] : ['calls', 'home']) },
          },
          { path: 'leads', name: 'leads', component: () => import('../screens/leads/LeadsScreen.vue'), meta: { prefetch: openings.leads, texts: () => ['leads'] } },
          { path: 'pipeline', name: 'pipeline', component: () => import('../screens/pipeline/PipelineScreen.vue'), meta: { prefetch: openings.pipeline, texts: () => ['pipeline'] } },
          { path: 'calls/live/:leadId(\\d+)', name: 'call-live', component: () => import('../screens/calls/CallLive.vue'), meta: { layout: 'full' } },
          { path: 'calls/:section?', name: 'calls', component: () => import('../screens/calls/CallsScreen.vue'), meta: { prefetch: openings.calls, texts: () => ['calls'] } },
          { path: 'inbox', name: 'inbox', component: () => import('../screens/inbox/InboxScreen.vue'), meta: { layout: 'full' } },
          { path: 'tasks', name: 'tasks', component: () => import('../screens/followups/FollowUps.vue') },
          { path: 'campaigns/new', name: 'campaign-new', component: () => import('../screens/campaigns/CampaignEdit.vue') },
          { path: 'campaigns/:campaignId(\\d+)', name: 'campaign', component: () => import('../screens/campaigns/CampaignEdit.vue') },
          { path: 'campaigns', name: 'campaigns', component: () => import('../screens/campaigns/CampaignsScreen.vue') },
          { path: 'automations/new', name: 'automation-new', component: () => import('../screens/automations/AutomationEdit.vue') },
          { path: 'automations/:automationId(\\d+)', name: 'automation', component: () => import('../screens/automations/AutomationEdit.vue') },
          { path: 'automations', name: 'automations', component: () => import('../screens/automations/AutomationsScreen.vue') },
          { path: 'library/scripts/new', name: 'script-new', component: () => import('../screens/library/ScriptEditor.vue') },
          { path: 'library/scripts/:scriptId(\\d+)', name: 'script', component: () => import('../screens/library/ScriptEditor.vue') },
          { path: 'library/:section?', name: 'library', component: () => import('../screens/library/LibraryScreen.vue') },
          { path: 'mentra', name: 'mentra', component: () => import('../screens/mentra/MentraScreen.vue'), meta: { layout: 'full', prefetch: openings.mentra, texts: () => ['mentra'] } },
          { path: 'team/:userId(\\d+)', name: 'team-member', component: () => import('../screens/team/TeamMember.vue') },
          { path: 'team', name: 'team', component: () => import('../screens/team/TeamScreen.vue'), meta: { admin: true } },
          {
            path: 'reports/:section?',
            name: 'reports',
            component: () => import('../screens/reports/ReportsScreen.vue'),
            // the section shown is in before it is drawn
            beforeEnter: async (to) => {
              await loadSection(sectionOf(to.params.section))
            },
            meta: { prefetch: openings.reports, texts: () => ['reports'] },
          },
          { path: 'settings/:section?', name: 'settings', component: () => import('../screens/settings/SettingsScreen.vue') },
          { path: ':rest(.*)*', name: 'not-found', component: () => import('../frame/NotFound.vue') },
        ],
      },
    ],
  },
]
