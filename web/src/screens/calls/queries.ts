// The call queue's request, shared by the screen and the start-up, which asks it while
// the screen's code is still loading.
import type { QueryClient } from '@tanstack/vue-query'
import { api, keys } from '../../api'

/** Whose queue: leadership's first view holds everybody's (null), a manager's their own. */
export const queueOwner = (isAdmin: boolean, userId: number | null) => (isAdmin ? null : userId)

export function queueQuery(userId: number | null) {
  return { queryKey: keys.calls.queue(userId), queryFn: () => api.calls.queue({ user_id: userId }) }
}

export function prefetchQueue(queryClient: QueryClient, section: unknown, isAdmin: boolean, userId: number | null): void {
  if (section === 'history') return
  void queryClient.prefetchQuery(queueQuery(queueOwner(isAdmin, userId)))
}
