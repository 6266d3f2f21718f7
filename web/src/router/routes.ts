// The address table. Every screen's code is fetched the first time its route is
// entered; the first screens a person opens the desk on also name the data they show
// first, which the start-up asks for beside their code.

import type { QueryClient } from '@tanstack/vue-query'
import type { RouteLocationNormalized, RouteRecordRaw } from 'vue-router'
import type { Stage } from '../api'
import { loadHome } from '../screens/home/parts'
import { prefetchQueue } from '../screens/calls/queries'
import { conversationsQuery } from '../screens/mentra/queries'
import { prefetchRegister } from '../screens/leads/queries'
import { prefetchBoard } from '../screens/pipeline/queries'
import { prefetchOverview, todayQuery } from '../screens/reports/queries'
import { sectionOf } from '../screens/reports/reports'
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
    /** Asks the screen's first data when the desk opens on it. */
    prefetch?: (opening: Opening) => void
  }
}

const home = (o: Opening) => (o.isAdmin ? prefetchOverview(o.queryClient, o.to) : void o.queryClient.prefetchQuery(todayQuery()))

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
            meta: { prefetch: home },
          },
          { path: 'leads', name: 'leads', component: () => import('../screens/leads/LeadsScreen.vue'), meta: { prefetch: (o) => prefetchRegister(o.queryClient, o.to, o) } },
          { path: 'pipeline', name: 'pipeline', component: () => import('../screens/pipeline/PipelineScreen.vue'), meta: { prefetch: (o) => prefetchBoard(o.queryClient, o.isAdmin, o.userId) } },
          { path: 'calls/live/:leadId(\\d+)', name: 'call-live', component: () => import('../screens/calls/CallLive.vue'), meta: { layout: 'full' } },
          { path: 'calls/:section?', name: 'calls', component: () => import('../screens/calls/CallsScreen.vue'), meta: { prefetch: (o) => prefetchQueue(o.queryClient, o.to.params.section, o.isAdmin, o.userId) } },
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
          { path: 'mentra', name: 'mentra', component: () => import('../screens/mentra/MentraScreen.vue'), meta: { layout: 'full', prefetch: (o) => void o.queryClient.prefetchQuery(conversationsQuery()) } },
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
            meta: { prefetch: (o) => prefetchOverview(o.queryClient, o.to) },
          },
          { path: 'settings/:section?', name: 'settings', component: () => import('../screens/settings/SettingsScreen.vue') },
          { path: ':rest(.*)*', name: 'not-found', component: () => import('../frame/NotFound.vue') },
        ],
      },
    ],
  },
]
