// The register's request, shared by the screen and the start-up, which asks it for a
// plain /leads while the screen's code is still loading.
import type { QueryClient } from '@tanstack/vue-query'
import type { RouteLocationNormalized } from 'vue-router'
import { api, keys } from '../../api'
import type { Stage } from '../../api'
import { defaultView, filtersShown, NO_FILTERS, pageArgs, registerArgs } from './register'

export const REGISTER_PAGE_SIZE = 25
export const REGISTER_ORDERING = '-created_at'

// The address keys of the register's views, filters, order and page.
const REGISTER_ADDRESS = ['view', 'q', 'stages', 'course', 'source', 'owner', 'temp', 'tag', 'page', 'page_size', 'ordering']

export function registerQuery(filterArgs: Record<string, unknown>, paging: ReturnType<typeof pageArgs>) {
  return {
    queryKey: keys.leads.register(filterArgs, paging),
    queryFn: () => api.leads.list({ ...filterArgs, ...paging }),
  }
}

export interface Viewer {
  isAdmin: boolean
  userId: number | null
  stages: readonly Stage[]
}

/** The register an address without view, filter, order or page opens on. */
export function openingRegister({ isAdmin, userId, stages }: Viewer) {
  const view = defaultView(isAdmin)
  const args = registerArgs(view, NO_FILTERS, filtersShown(view, isAdmin, stages, 0), userId)
  return registerQuery(args, pageArgs(view, REGISTER_ORDERING, REGISTER_ORDERING, 1, REGISTER_PAGE_SIZE))
}

export function prefetchRegister(queryClient: QueryClient, to: RouteLocationNormalized, viewer: Viewer): void {
  if (REGISTER_ADDRESS.some((k) => k in to.query)) return
  void queryClient.prefetchQuery(openingRegister(viewer))
}
