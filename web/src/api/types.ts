// The few answer shapes the frame itself reads. Records cross the interface as
// plain objects; members not listed here are still there for the screens.

export type Role = 'admin' | 'agent'

export interface User {
  id: number
  username: string
  full_name: string
  role: Role | string
  title?: string | null
  phone?: string | null
  email?: string | null
  active?: boolean
  daily_call_goal?: number | null
  monthly_enrol_goal?: number | null
  created_at?: string
  [key: string]: unknown
}

export interface Stage {
  id: number
  key: string
  name: string
  position: number
  kind: 'open' | 'won' | 'lost' | string
  color?: string | null
  probability?: number | null
  sla_hours?: number | null
  [key: string]: unknown
}

export interface CatalogRecord {
  id: number
  name?: string
  [key: string]: unknown
}

export interface CatalogAnswer {
  users: User[]
  stages: Stage[]
  sources: CatalogRecord[]
  courses: CatalogRecord[]
}

export interface Features {
  ai: boolean
  sms: boolean
  email: boolean
  push: boolean
  recordings: boolean
  transcription: boolean
}

export interface SyncStatus {
  state: 'off' | 'idle' | 'syncing' | 'offline' | 'error' | string
  pending: number
  last_at: string | null
  error: string
}

export interface WorkspaceStatus {
  mode: 'new' | 'sample' | 'centre'
  centre?: { name?: string; url?: string } | null
  timezone?: string
  features?: Partial<Features> | null
  sync?: SyncStatus
  version?: string
  [key: string]: unknown
}

export interface Badges {
  inbox: number
  tasks: number
  queue: number
  notifications: number
}

export interface CoreEvent {
  seq: number
  kind: string
  title: string
  body: string
  lead_id: number | null
  user_id: number | null
  notify: boolean
  data?: unknown
  at?: string
}

export interface EventsSince {
  seq: number
  events: CoreEvent[]
  badges: Badges
}

export interface LoginAnswer {
  user: User
  token: string
}

export interface SampleAccount {
  username: string
  full_name: string
  title: string
  role: Role | string
  password: string
}
