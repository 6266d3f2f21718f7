// The board's lists and the figures' request, shared by the screen and the start-up,
// which asks them while the screen's code is still loading.
import type { QueryClient } from '@tanstack/vue-query'
import { api, keys } from '../../api'
import { collectAll } from './board'

export type BoardKind = 'open' | 'won' | 'lost'

// The open list holds the best-scored cards; the won and lost ones only the latest.
const BOARD_LISTS: Record<BoardKind, { limit: number; sort: string }> = {
  open: { limit: 400, sort: '-score' },
  won: { limit: 30, sort: '-updated_at' },
  lost: { limit: 30, sort: '-updated_at' },
}

const ownerArgs = (ownerId: number | null) => (ownerId === null ? {} : { owner_id: ownerId })

export function boardListQuery(kind: BoardKind, ownerId: number | null) {
  const { limit, sort } = BOARD_LISTS[kind]
  return {
    queryKey: keys.leads.board(kind, ownerId),
    queryFn: () => api.leads.list({ stage_kind: kind, limit, sort, ...ownerArgs(ownerId) }),
  }
}

// The figures count and sum every open lead the core has for the owner and course, not
// the cards, which stop at 400.
export function figuresQueryOf(ownerId: number | null, course: number | null) {
  return {
    queryKey: keys.leads.boardFigures(ownerId, course),
    queryFn: () =>
      collectAll((limit, offset) =>
        api.leads.list({
          stage_kind: 'open',
          sort: '-score',
          limit,
          offset,
          ...ownerArgs(ownerId),
          ...(course === null ? {} : { course_ids: [course] }),
        }),
      ),
  }
}

/** Whose leads the board opens on: everybody's for leadership, a manager's own. */
export function openingOwner(isAdmin: boolean, userId: number | null): number | null {
  return isAdmin ? null : userId
}

export function prefetchBoard(queryClient: QueryClient, isAdmin: boolean, userId: number | null): void {
  const owner = openingOwner(isAdmin, userId)
  for (const kind of ['open', 'won', 'lost'] as const) void queryClient.prefetchQuery(boardListQuery(kind, owner))
  void queryClient.prefetchQuery(figuresQueryOf(owner, null))
}
