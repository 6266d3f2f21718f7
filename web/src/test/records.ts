// Whole records as the core answers them, for the page's tests: a test names the members it
// is about and the rest stay neutral (empty texts, nulls, zeros).
import type {
  Call, CallReview, Campaign, CoreEvent, Lead, Message, Source, Stage, Task, Template, User, WorkspaceStatus,
} from '../api'

const AT = '2026-12-08T09:00:00Z'

export const aUser = (patch: Partial<User> = {}): User => ({
  id: 1, username: 'aziza', full_name: 'Aziza Karimova', role: 'agent', title: '', phone: '', email: '', active: true,
  daily_call_goal: 30, monthly_enrol_goal: 18, created_at: AT, external_id: null, ...patch,
})

export const aStage = (patch: Partial<Stage> = {}): Stage => ({
  id: 1, key: 'new', name: 'New', position: 1, kind: 'open', color: 'var(--c-chart-1)', probability: 0, sla_hours: null,
  external_id: null, ...patch,
})

export const aSource = (patch: Partial<Source> = {}): Source => ({
  id: 1, key: 'web', name: 'Website', kind: 'web', monthly_cost: 0, active: true, external_id: null, ...patch,
})

export const aLead = (patch: Partial<Lead> = {}): Lead => ({
  id: 1, full_name: 'Aziza Karimova', phone: '+998901234567', email: null, contact_kind: 'parent', student_name: null,
  student_age: null, school: null, district: null, course_id: null, source_id: null, stage_id: 1, owner_id: null, score: 50,
  temperature: 'warm', value: 0, language: 'uz', tags: [], note: '', app_installed: false, consent_sms: true, consent_email: true,
  do_not_contact: false, lost_reason: null, external_id: null, student_id: null, server_version: null, history_synced_at: null,
  app_contact_id: null, created_at: AT, updated_at: AT, stage_changed_at: AT, last_contact_at: null, next_action_at: null,
  stage_key: 'new', stage_name: 'New', stage_kind: 'open', stage_color: null, source_key: null, source_name: null,
  course_name: null, owner_name: null, unread: 0, open_tasks: 0, ...patch,
})

export const aReview = (patch: Partial<CallReview> = {}): CallReview => ({ grade: null, score: null, ...patch })

export const aCall = (patch: Partial<Call> = {}): Call => ({
  id: 1, lead_id: 1, user_id: 1, direction: 'out', started_at: AT, ended_at: null, duration_sec: 0, outcome: null, script_id: null,
  script_name: null, steps_done: [], steps_total: 0, notes: '', transcript: [], server_transcript: null, ai: null, external_id: null,
  user_name: null, lead_name: null, lead_phone: null, ...patch,
})

export const aTask = (patch: Partial<Task> = {}): Task => ({
  id: 1, lead_id: null, assignee_id: 1, created_by: null, title: '', kind: 'follow_up', priority: 'normal', due_at: AT, done_at: null,
  note: '', created_at: AT, external_id: null, lead_name: null, lead_phone: null, assignee_name: null, ...patch,
})

export const aMessage = (patch: Partial<Message> = {}): Message => ({
  id: 1, lead_id: 1, user_id: null, channel: 'sms', direction: 'out', subject: null, body: '', status: 'sent', error: null,
  template_id: null, automation_id: null, campaign_id: null, created_at: AT, send_at: null, sent_at: null, delivered_at: null,
  read_at: null, user_name: null, ...patch,
})

export const aTemplate = (patch: Partial<Template> = {}): Template => ({
  id: 1, name: '', channel: 'sms', category: 'other', subject: null, body: '', language: 'en', usage_count: 0, updated_at: AT,
  external_id: null, ...patch,
})

export const aCampaign = (patch: Partial<Campaign> = {}): Campaign => ({
  id: 1, name: '', channel: 'sms', subject: null, body: '', template_id: null, segment: {}, status: 'draft', scheduled_at: null,
  sent_at: null, created_by: null, created_by_name: null, created_at: AT,
  stats: { recipients: 0, sent: 0, delivered: 0, read: 0, replied: 0, failed: 0 }, external_id: null, ...patch,
})

export const anEvent = (patch: Partial<CoreEvent> = {}): CoreEvent => ({
  seq: 1, kind: 'lead.updated', title: '', body: '', lead_id: null, user_id: null, notify: false, data: {}, at: AT, ...patch,
})

export const aWorkspace = (patch: Partial<WorkspaceStatus> = {}): WorkspaceStatus => ({
  mode: 'sample', centre: null, features: {}, sync: { state: 'off', pending: 0, last_at: null, error: null }, version: '0.2.2',
  keys_stored: 'workspace', ...patch,
})
