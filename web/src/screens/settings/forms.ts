// The Settings forms apart from their looks: starting values, when a form may be sent
// and what each save sends to the core.

import type { Course, CourseInput, Settings, SettingsPatch, Source, SourceInput, StageInput, User, UserInput } from '../../api'

export const MIN_PASSWORD = 6
const chars = (s: string) => Array.from(s).length

export const passwordTooShort = (p: string) => p !== '' && chars(p) < MIN_PASSWORD
export const passwordMismatch = (next: string, again: string) => again !== '' && again !== next
export const passwordChangeReady = (current: string, next: string, again: string) =>
  current !== '' && chars(next) >= MIN_PASSWORD && next === again

// ---- workspace ----

export interface WorkspaceForm {
  centre_name: string
  branch: string
  first_response_minutes: number | null
  from: string | null
  to: string | null
}

const str = (v: unknown) => (typeof v === 'string' ? v : '')
const whole = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null)

export function workspaceForm(settings: Settings | null | undefined): WorkspaceForm {
  const hours: { from?: string; to?: string } = settings?.working_hours ?? {}
  return {
    centre_name: str(settings?.centre_name),
    branch: str(settings?.branch),
    first_response_minutes: whole(settings?.first_response_minutes),
    from: str(hours.from) || null,
    to: str(hours.to) || null,
  }
}

export function workspacePatch(f: WorkspaceForm): SettingsPatch {
  return {
    centre_name: f.centre_name.trim(),
    branch: f.branch.trim(),
    first_response_minutes: f.first_response_minutes ?? 5,
    working_hours: { from: f.from || '09:00', to: f.to || '20:00' },
  }
}

// ---- channels ----

export const CHANNELS = ['app', 'sms', 'email'] as const
export type ChannelKey = (typeof CHANNELS)[number]
export interface ChannelSetting {
  enabled: boolean
  mode: string
  sender: string
}

export function channelsForm(settings: Settings | null | undefined): Record<ChannelKey, ChannelSetting> {
  const stored = settings?.channels ?? {}
  const one = (c: ChannelKey): ChannelSetting => {
    const s = stored[c] ?? {}
    return { enabled: s.enabled !== false, mode: str(s.mode) || 'sandbox', sender: str(s.sender) }
  }
  return { app: one('app'), sms: one('sms'), email: one('email') }
}

// ---- stages ----

export const STAGE_COLOURS = [
  'var(--c-chart-6)', 'var(--c-chart-1)', 'var(--c-chart-7)', 'var(--c-chart-8)', 'var(--c-chart-4)', 'var(--c-chart-2)',
] as const

export function newStagePayload(name: string, stageCount: number): StageInput {
  return { name: name.trim(), kind: 'open', probability: 30, sla_hours: 72, color: STAGE_COLOURS[stageCount % STAGE_COLOURS.length] }
}

/** A blanked name keeps the old one, so a stage is never left without a name. */
export function renamePayload(stage: { id: number; name: string }, input: string): StageInput {
  const name = input.trim()
  return { id: stage.id, name: name === '' ? stage.name : name }
}

/** The order after swapping one stage with its neighbour; null when it cannot move that way. */
export function swappedOrder(ids: readonly number[], index: number, by: -1 | 1): number[] | null {
  const to = index + by
  if (index < 0 || index >= ids.length || to < 0 || to >= ids.length) return null
  const next = [...ids]
  ;[next[index], next[to]] = [next[to], next[index]]
  return next
}

// ---- sources and courses ----

export const SOURCE_KINDS = ['social', 'messenger', 'web', 'referral', 'offline', 'call'] as const

export interface SourceForm {
  id: number | null
  name: string
  kind: string
  monthly_cost: number | null
  active: boolean
}

export function sourceForm(s?: Source | null): SourceForm {
  if (!s) return { id: null, name: '', kind: 'social', monthly_cost: 0, active: true }
  return { id: s.id, name: str(s.name), kind: str(s.kind) || 'social', monthly_cost: whole(s.monthly_cost), active: s.active !== false }
}

export function sourcePayload(f: SourceForm): SourceInput {
  const out: SourceInput = { name: f.name.trim(), kind: f.kind, monthly_cost: f.monthly_cost ?? 0, active: f.active }
  if (f.id !== null) out.id = f.id
  return out
}

export interface CourseForm {
  id: number | null
  name: string
  category: string
  price: number | null
  duration_months: number | null
  active: boolean
}

export function courseForm(c?: Course | null): CourseForm {
  if (!c) return { id: null, name: '', category: '', price: 500000, duration_months: 6, active: true }
  return {
    id: c.id,
    name: str(c.name),
    category: str(c.category),
    price: whole(c.price),
    duration_months: whole(c.duration_months),
    active: c.active !== false,
  }
}

export function coursePayload(f: CourseForm): CourseInput {
  const out: CourseInput = {
    name: f.name.trim(),
    category: f.category.trim(),
    price: f.price ?? 0,
    duration_months: f.duration_months ?? 1,
    active: f.active,
  }
  if (f.id !== null) out.id = f.id
  return out
}

// ---- people ----

export interface PersonForm {
  id: number | null
  full_name: string
  username: string
  title: string
  role: 'agent' | 'admin'
  phone: string
  email: string
  daily_call_goal: number | null
  monthly_enrol_goal: number | null
  password: string
}

export function personForm(u: User | null | undefined, defaultTitle: string): PersonForm {
  if (!u) {
    return {
      id: null, full_name: '', username: '', title: defaultTitle, role: 'agent', phone: '', email: '',
      daily_call_goal: 30, monthly_enrol_goal: 18, password: '',
    }
  }
  return {
    id: u.id,
    full_name: str(u.full_name),
    username: str(u.username),
    title: str(u.title),
    role: u.role === 'admin' ? 'admin' : 'agent',
    phone: str(u.phone),
    email: str(u.email),
    daily_call_goal: whole(u.daily_call_goal),
    monthly_enrol_goal: whole(u.monthly_enrol_goal),
    password: '',
  }
}

/** Names are required; a new person needs a password; a given password must be long enough. */
export function personReady(f: PersonForm): boolean {
  if (f.full_name.trim() === '' || f.username.trim() === '') return false
  if (f.id === null && f.password === '') return false
  return !passwordTooShort(f.password)
}

export function personPayload(f: PersonForm): UserInput {
  const out: UserInput = {
    full_name: f.full_name.trim(),
    username: f.username.trim().toLowerCase(),
    title: f.title.trim(),
    role: f.role,
    phone: f.phone || '',
    email: f.email.trim(),
    daily_call_goal: f.daily_call_goal ?? 30,
    monthly_enrol_goal: f.monthly_enrol_goal ?? 18,
  }
  if (f.password !== '') out.password = f.password
  if (f.id !== null) out.id = f.id
  return out
}

export function goalsPayload(f: Pick<PersonForm, 'id' | 'daily_call_goal' | 'monthly_enrol_goal'>): UserInput {
  return { id: f.id, daily_call_goal: f.daily_call_goal ?? 0, monthly_enrol_goal: f.monthly_enrol_goal ?? 0 }
}
