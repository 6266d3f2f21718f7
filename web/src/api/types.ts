// The answer of every core operation, as the page reads it. Records cross the interface
// as plain row objects: the members listed are the ones the page relies on, the rest are
// still there under the index signature.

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
  // Where this run keeps the centre keys: the desktop's secret store or the workspace file.
  keys_stored?: 'secret_service' | 'workspace'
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

/** A row as the core sends it: its columns, `_json` ones parsed. */
export interface Row {
  id: number
  [key: string]: unknown
}

/** The lead as every list, card and move answers it: the row joined with the names of its
 *  stage, source, course and owner and two counters. */
export interface Lead {
  id: number
  full_name: string
  phone: string
  email?: string | null
  contact_kind?: string
  student_name?: string | null
  student_age?: number | null
  school?: string | null
  district?: string | null
  course_id?: number | null
  source_id?: number | null
  stage_id: number
  owner_id?: number | null
  language?: string
  tags?: unknown
  note?: string
  score?: number | null
  temperature?: string | null
  value?: number | null
  lost_reason?: string | null
  app_installed?: boolean
  consent_sms?: boolean
  consent_email?: boolean
  do_not_contact?: boolean
  created_at: string
  updated_at?: string
  stage_changed_at?: string | null
  last_contact_at?: string | null
  next_action_at?: string | null
  stage_key: string
  stage_name: string
  stage_kind: string
  stage_color?: string | null
  source_name?: string | null
  course_name?: string | null
  owner_name?: string | null
  unread?: number
  open_tasks?: number
  [key: string]: unknown
}

export interface LeadPage {
  items: Lead[]
  total: number
}

export interface Changed {
  changed: number
}

export interface TagCount {
  tag: string
  count: number
}

export interface LeadCreated {
  lead: Lead
  duplicates: Lead[]
}

export interface ImportAnswer {
  created: number
  skipped: number
}

export interface Activity {
  id: number
  lead_id?: number
  kind: string
  title: string
  body?: string | null
  direction?: string | null
  meta?: unknown
  user_name?: string | null
  lead_name?: string | null
  created_at: string
  [key: string]: unknown
}

export interface Task {
  id: number
  lead_id: number | null
  assignee_id: number
  title: string
  kind: string
  priority: string
  due_at: string
  done_at: string | null
  note: string
  lead_name: string | null
  lead_phone: string | null
  assignee_name: string
  [key: string]: unknown
}

export interface Message {
  id: number
  lead_id?: number
  channel: string
  direction: string
  subject?: string | null
  body: string
  status?: string | null
  error?: string | null
  automation_id?: number | null
  template_id?: number | null
  user_name?: string | null
  created_at: string
  [key: string]: unknown
}

export interface Conversation {
  lead_id: number
  [key: string]: unknown
}

export interface ChannelStats {
  channel: string
  sent: number
  delivered: number
  read: number
  replied: number
  failed: number
}

export interface RubricScore {
  key: string
  label: string
  score: number | null
  comment?: string | null
}

/** The review of a call: its grade and score, the rubric and the coaching texts. */
export interface CallReview {
  grade?: string | null
  score?: number | null
  sentiment?: string | null
  summary?: string | null
  talk_ratio?: number | null
  rubric?: RubricScore[]
  next_step?: string | null
  [key: string]: unknown
}

export interface Call {
  id: number
  lead_id?: number
  started_at?: string | null
  duration_sec?: number | null
  outcome?: string | null
  user_name?: string | null
  lead_name?: string | null
  script_id?: number | null
  script_name?: string | null
  steps_done?: unknown
  steps_total?: number | null
  notes?: string | null
  transcript?: unknown
  ai?: CallReview | null
  [key: string]: unknown
}

/** One lead to call now, with why and the script to call with. */
export interface QueueEntry {
  lead: Lead
  reason: string
  kind: 'new' | 'callback' | 'retry' | 'trial' | 'hot' | 'follow_up' | string
  task_id: number | null
  due_at: string | null
  priority: number
  script_id: number | null
}

/** What the call desk answers after a line was said or an objection heard. */
export interface CallStep {
  steps_done: unknown
  client_line?: string | null
  hint?: string | null
  [key: string]: unknown
}

export interface NextAction {
  label?: string
  detail?: string
  kind?: string
  template_id?: number | null
}

export interface Insight {
  lead_id?: number
  score?: number
  temperature?: string
  summary?: string
  reasons?: Array<{ label: string; impact: number }>
  best_time?: string | null
  risk?: string
  next_best_action?: NextAction | null
}

export interface LeadCard {
  lead: Lead | null
  activities: Activity[]
  tasks: Task[]
  messages: Message[]
  calls: Call[]
  insight: Insight | null
}

export interface Template {
  id: number
  name: string
  channel: string
  category?: string | null
  subject?: string | null
  body: string
  language?: string | null
  usage_count?: number | null
  [key: string]: unknown
}

export interface Rendered {
  subject: string | null
  body: string
}

export interface Script {
  id: number
  name?: string | null
  steps?: unknown
  objections?: unknown
  [key: string]: unknown
}

export interface Notice {
  id: number
  kind: string
  title: string
  body?: string | null
  lead_id?: number | null
  read: boolean
  created_at: string
}

export interface ChannelSettings {
  enabled?: boolean
  mode?: string
  sender?: string
  [key: string]: unknown
}

/** The effective settings: every key with its default filled in. */
export interface Settings {
  centre_name?: string
  branch?: string
  first_response_minutes?: number
  working_hours?: { from?: string; to?: string }
  channels?: Partial<Record<'app' | 'sms' | 'email', ChannelSettings>>
  is_demo?: boolean
  [key: string]: unknown
}

export interface SavedFile {
  path: string
  name: string
  folder: string
}

export interface CentreStatus {
  connected: boolean
  url: string | null
  username: string | null
  centre_name: string | null
  [key: string]: unknown
}

export interface CentreImport {
  imported: number
  skipped: number
}

export interface CentreLink {
  status: WorkspaceStatus
  user: User
  token: string
}

/** A draft the assistant wrote for a message. */
export interface MessageDraft {
  subject?: string | null
  body: string
  /** Who wrote it: the analyst on this computer or the centre's model. */
  source?: 'local' | 'centre'
  [key: string]: unknown
}

/** One figure of the overview: this period, the period before and a daily line. */
export interface KpiFigure {
  value: number | null
  previous?: number | null
  spark?: Array<number | null>
}

/** A stage of the overview's funnel: how many leads of the period reached it, sit there now, and their worth. */
export interface FunnelRow {
  stage_key: string
  name: string
  color?: string | null
  kind: 'open' | 'won' | 'lost' | string
  count: number
  reached: number
  value: number
  conversion: number
  avg_days: number
}

export interface SourceRow {
  source_id: number
  name: string
  kind?: string | null
  leads: number
  enrolled: number
  conversion: number
  cost: number
  cost_per_lead: number
  cost_per_enrolment: number
  revenue: number
  roi: number
}

export interface CourseRow {
  course_id: number
  name: string
  leads: number
  enrolled: number
  revenue: number
}

export interface LeaderRow {
  user_id: number
  name: string
  enrolled: number
  calls: number
  conversion: number
  score: number
  grade: string
}

export interface HeatCell {
  weekday: number
  hour: number
  calls: number
  answered: number
}

/** reports.overview: the leadership's figures for a period. */
export interface Overview {
  days: number
  kpis: Partial<Record<'new_leads' | 'conversion' | 'enrolled' | 'revenue' | 'response_minutes' | 'pipeline_value', KpiFigure>>
  dates: string[]
  series: Partial<Record<'leads' | 'enrolled' | 'calls' | 'messages', number[]>>
  funnel: FunnelRow[]
  lost_reasons: Array<{ reason: string; count: number }>
  sources: SourceRow[]
  courses: CourseRow[]
  leaderboard: LeaderRow[]
  forecast: { expected_enrolments: number; expected_revenue: number; committed: number; best_case: number }
  heatmap: HeatCell[]
  [key: string]: unknown
}

export interface TodayStats {
  calls_today: number
  talk_minutes: number
  call_goal: number
  enrol_goal: number
  tasks_due: number
  tasks_overdue: number
  new_leads: number
  hot_leads: number
  enrolled_month: number
  unread: number
}

export interface TodayTip {
  id: string
  tone: string
  title: string
  detail: string
  metric?: string | null
  action?: { label: string; route: string } | null
}

/** A family that wrote and has no answer yet. */
export interface WaitingEntry {
  lead_id: number
  lead_name: string
  unread: number
  channels?: string[]
  last?: Message | null
  [key: string]: unknown
}

/** reports.today: one person's day (everyone's for leadership). */
export interface TodayReport {
  user: User
  stats: TodayStats
  queue: QueueEntry[]
  tasks: Task[]
  new_leads: Lead[]
  waiting: WaitingEntry[]
  recent: Activity[]
  tip: TodayTip | null
}

/** Who a campaign's audience reaches on its channel, and its best-scored reachable leads. */
export interface CampaignPreview {
  matched: number
  reachable: number
  excluded: { no_consent: number; no_app: number; do_not_contact: number; no_address: number }
  sample: Lead[]
}

/** The records of the engine, the reports and the assistant the page does not read yet. */
export type Automation = Row
export type AutomationRun = Row
export type Campaign = Row
export type Recording = Row
export type Report = Record<string, unknown>

/** One of Mentra's notes on the desk (`ai.insights`, and the team report's items). */
export interface InsightCard {
  id: string
  tone: 'danger' | 'warning' | 'success' | 'primary' | 'neutral' | 'info' | string
  title: string
  detail: string
  metric?: string | null
  action?: { label: string; route: string } | null
}

/** Whether questions go to the centre's model or stay on this device (`ai.status`). */
export interface AiStatus {
  mode: 'centre' | 'local' | string
  centre: string | null
  model?: string
}

export interface AiMessage {
  id: number
  conversation_id?: number
  role: 'user' | 'assistant' | string
  content: string
  source: 'local' | 'centre' | string
  created_at: string
}

/** An item of `ai.conversations`. */
export interface AiConversationSummary {
  id: number
  title: string
  preview: string
  created_at?: string
  updated_at: string
}

/** One conversation with its messages (`ai.conversation`). */
export interface AiConversation extends AiConversationSummary {
  messages: AiMessage[]
}

/** What `ai.ask` answers: the conversation after the turn, and the new answer. */
export interface AskReply {
  conversation: AiConversation | (AiConversationSummary & { messages?: AiMessage[] })
  reply: AiMessage
}

export interface AgentUser {
  id: number
  full_name: string
  title?: string | null
  [key: string]: unknown
}

/** An agent's figures for a period, as the report card carries them. */
export interface AgentFigures {
  leads_handled: number
  calls: number
  talk_minutes: number
  avg_call_sec: number
  answered_rate: number
  messages: number
  response_minutes: number
  conversion: number
  enrolled: number
  revenue: number
  tasks_done: number
  tasks_overdue: number
  script_adherence: number
  avg_call_score: number
}

export interface TranscriptLine {
  who?: string
  at?: number
  text?: string
}

/** A call of a report card's lists, with its review. */
export interface CardCall extends Call {
  lead_id?: number
  transcript?: TranscriptLine[] | unknown
}

/** One agent's report card (`ai.agent`; the team report's agents carry it without the call lists). */
export interface AgentCard {
  user: AgentUser
  days?: number
  rank: number
  score: number
  grade: string
  delta: number
  trend: number[]
  metrics: AgentFigures
  rubric: RubricScore[]
  strengths: string[]
  improvements: string[]
  summary: string
  coaching: Array<{ title: string; detail: string }>
  hours?: number[]
  best_calls?: CardCall[]
  flagged_calls?: CardCall[]
  [key: string]: unknown
}

/** The staff's report for a period (`ai.team`). */
export interface TeamReport {
  days: number
  generated_at: string
  summary: string
  team_score: number
  team_grade: string
  totals: {
    leads: number
    calls: number
    messages: number
    enrolled: number
    conversion: number
    response_minutes: number
    revenue: number
  }
  insights: InsightCard[]
  agents: AgentCard[]
}
