// Leadership's overview request, shared by Home, Reports and the start-up, which asks it
// while the screen's code is still loading.
import type { QueryClient } from '@tanstack/vue-query'
import type { RouteLocationNormalized } from 'vue-router'
import { codecs } from '@orrinvale/kit'
import { api, keys } from '../../api'
import { periodOf, type Period } from './reports'

/** The period in the address (`days`, left out at 30). */
export const daysCodec = codecs.number(30)

export function overviewQuery(days: Period) {
  return { queryKey: keys.overview(days), queryFn: () => api.reports.overview(days, null) }
}

export const todayQuery = () => ({ queryKey: keys.today(), queryFn: () => api.reports.today() })

export function prefetchOverview(queryClient: QueryClient, to: RouteLocationNormalized): void {
  void queryClient.prefetchQuery(overviewQuery(periodOf(daysCodec.parse(to.query.days))))
}
