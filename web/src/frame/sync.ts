// What the sync indicator shows for a workspace status: nothing outside centre mode or
// while sync is off; the turning arrows while its own "Sync now" runs.

import type { WorkspaceStatus } from '../api'

export type ShownSyncState = 'off' | 'idle' | 'syncing' | 'offline' | 'error'

export interface SyncView {
  visible: boolean
  state: ShownSyncState
  pending: number
  lastAt: string | null
  error: string
  problem: boolean
}

const STATES = new Set<ShownSyncState>(['off', 'idle', 'syncing', 'offline', 'error'])

export function syncView(status: WorkspaceStatus | null, running: boolean): SyncView {
  const sync = status?.sync
  const reported: ShownSyncState = sync && STATES.has(sync.state as ShownSyncState) ? (sync.state as ShownSyncState) : 'off'
  const state: ShownSyncState = running ? 'syncing' : reported
  const pending = typeof sync?.pending === 'number' && sync.pending > 0 ? sync.pending : 0
  return {
    visible: status?.mode === 'centre' && !!sync && reported !== 'off',
    state,
    pending,
    lastAt: sync?.last_at ?? null,
    error: typeof sync?.error === 'string' ? sync.error : '',
    problem: state === 'offline' || state === 'error',
  }
}
