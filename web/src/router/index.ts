// The router and the navigation guard that decides, before every change of address,
// whether the workspace must be set up first, whether the person must sign in, and
// whether a page is open to them.

import type { QueryClient } from '@tanstack/vue-query'
import { createRouter, createWebHistory, type RouteLocationNormalized, type Router, type RouterHistory } from 'vue-router'
import { hasToken, setUnauthorizedHandler } from '../api'
import { needBundles } from '../i18n/bundles'
import { useCrm } from '../stores/crm'
import { routes } from './routes'

export { routes }

/** The guard's decision for one navigation: true to allow, or where to go instead. */
let restoring: Promise<void> | null = null
/** Restores a held session once, however many navigations wait for it. */
function restoreSession(crm: ReturnType<typeof useCrm>): Promise<void> {
  restoring ??= crm
    .restore()
    .then(
      () => {},
      () => {
        // the session was found but the catalogue or settings did not load: sign in
        // again rather than leave the page half set up (the token stays)
        crm.user = null
      },
    )
    .finally(() => (restoring = null))
  return restoring
}

export async function guard(to: RouteLocationNormalized): Promise<true | { name: string; query?: Record<string, string> } | string> {
  const crm = useCrm()
  // a held session is checked while the workspace status is asked, not after it
  const session = !crm.user && hasToken() ? restoreSession(crm) : null
  if (!crm.workspaceChecked) await crm.loadWorkspace()
  if (crm.mode === 'new') return to.name === 'welcome' ? true : { name: 'welcome' }
  if (to.name === 'welcome') return { name: 'sign-in' }
  if (session) await session
  if (to.matched.some((r) => r.meta.public)) {
    return crm.user && to.name === 'sign-in' ? '/' : true
  }
  const me = crm.user
  if (me) {
    if (me.role !== 'admin') {
      const adminOnly = to.matched.some((r) => r.meta.admin)
      const otherMember = to.name === 'team-member' && Number(to.params.userId) !== me.id
      if (adminOnly || otherMember) return `/team/${me.id}`
    }
    return true
  }
  return to.fullPath === '/' ? { name: 'sign-in' } : { name: 'sign-in', query: { next: to.fullPath } }
}

type Prefetch = Awaited<ReturnType<NonNullable<RouteLocationNormalized['meta']['prefetch']>>>

/** Starts loading what asks the screen's first data; a failed load leaves it to the screen. */
function loadPrefetches(to: RouteLocationNormalized): Promise<Array<Prefetch | null>> {
  return Promise.all(to.matched.flatMap((r) => (r.meta.prefetch ? [r.meta.prefetch().catch(() => null)] : [])))
}

/** Asks the opening screen's texts now; its chunks would ask them only once all their code is in. */
function askOpeningTexts(to: RouteLocationNormalized): void {
  const isAdmin = useCrm().isAdmin
  for (const r of to.matched) if (r.meta.texts) void needBundles(r.meta.texts(isAdmin)).catch(() => {})
}

function prefetchOpening(to: RouteLocationNormalized, queryClient: QueryClient, prefetches: Array<Prefetch | null>): void {
  const crm = useCrm()
  const opening = { queryClient, to, isAdmin: crm.isAdmin, userId: crm.user?.id ?? null, stages: crm.stages }
  for (const prefetch of prefetches) prefetch?.(opening)
}

export function buildRouter(queryClient: QueryClient, history: RouterHistory = createWebHistory()): Router {
  const router = createRouter({ history, routes })

  setUnauthorizedHandler(() => {
    const crm = useCrm()
    if (!crm.user) return
    crm.user = null
    queryClient.clear()
    void router.replace({ name: 'sign-in' })
  })

  // The screen the desk opens on asks its first data as soon as the session is known,
  // while its code and the frame's still load, instead of after they have mounted; the
  // code that asks them loads while the session is checked.
  let opening = true
  router.beforeEach(async (to) => {
    const prefetches = opening ? loadPrefetches(to) : null
    const verdict = await guard(to)
    if (prefetches && verdict === true) {
      askOpeningTexts(to)
      prefetchOpening(to, queryClient, await prefetches)
    }
    return verdict
  })
  router.afterEach(() => {
    opening = false
  })
  return router
}
