// The page's contract with the core: the description of every operation's answer, from which
// the page's types are inferred (types.ts), and the arguments each operation takes. callCore
// checks every answer against its description; the contract test holds the descriptions
// against real answers the core's tests record (tests/answers).

import {
  boolean, extend, integer, keyed, list, literal, nothing, nullable, number, object, opaque, optional, text,
  type Infer, type Schema,
} from './schema'

const id = integer
/** An instant as the core writes it: ISO-8601 UTC with whole seconds. */
const instant = text
const maybe = <T>(s: Schema<T>) => nullable(s)
const absentOr = <T>(s: Schema<T>) => optional(s)

// ---- people and the catalogue

export const Role = literal('admin', 'agent')
export const User = object({
  id,
  username: text,
  full_name: text,
  role: Role,
  title: text,
  phone: text,
  email: text,
  active: boolean,
  daily_call_goal: integer,
  monthly_enrol_goal: integer,
  created_at: instant,
  external_id: maybe(text),
})

export const StageKind = literal('open', 'won', 'lost')
export const Stage = object({
  id,
  key: text,
  name: text,
  position: integer,
  kind: StageKind,
  color: text,
  probability: integer,
  sla_hours: maybe(integer),
  external_id: maybe(text),
})

export const Source = object({
  id,
  key: text,
  name: text,
  kind: text,
  monthly_cost: integer,
  active: boolean,
  external_id: maybe(text),
})

export const Course = object({
  id,
  name: text,
  category: text,
  price: integer,
  duration_months: integer,
  level: maybe(text),
  active: boolean,
  external_id: maybe(text),
})

export const CatalogAnswer = object({ users: list(User), stages: list(Stage), sources: list(Source), courses: list(Course) })

export const SampleAccount = object({ username: text, full_name: text, title: text, role: Role, password: text })
export const LoginAnswer = object({ user: User, token: text })

// ---- leads

/** The lead as every list, card and move answers it: the row joined with the names of its
 *  stage, source, course and owner and two counters. */
export const Lead = object({
  id,
  full_name: text,
  phone: text,
  email: maybe(text),
  contact_kind: text,
  student_name: maybe(text),
  student_age: maybe(integer),
  school: maybe(text),
  district: maybe(text),
  course_id: maybe(id),
  source_id: maybe(id),
  stage_id: id,
  owner_id: maybe(id),
  score: integer,
  temperature: text,
  value: integer,
  language: text,
  tags: list(text),
  note: text,
  app_installed: boolean,
  consent_sms: boolean,
  consent_email: boolean,
  do_not_contact: boolean,
  lost_reason: maybe(text),
  external_id: maybe(text),
  student_id: maybe(integer),
  server_version: maybe(integer),
  history_synced_at: maybe(instant),
  app_contact_id: maybe(integer),
  created_at: instant,
  updated_at: instant,
  stage_changed_at: instant,
  last_contact_at: maybe(instant),
  next_action_at: maybe(instant),
  stage_key: text,
  stage_name: text,
  stage_kind: StageKind,
  stage_color: maybe(text),
  source_key: maybe(text),
  source_name: maybe(text),
  course_name: maybe(text),
  owner_name: maybe(text),
  unread: integer,
  open_tasks: integer,
})

export const LeadPage = object({ items: list(Lead), total: integer })
export const Changed = object({ changed: integer })
export const TagCount = object({ tag: text, count: integer })
export const LeadCreated = object({ lead: Lead, duplicates: list(Lead) })
export const ImportAnswer = object({ created: integer, skipped: integer })

/** A timeline entry of a lead. Its `meta` is what each kind carries (the move's stages, the
 *  call's outcome, the message's id); the page passes it on without reading it. */
export const Activity = object({
  id,
  lead_id: id,
  user_id: maybe(id),
  kind: text,
  direction: maybe(text),
  title: text,
  body: text,
  meta: opaque,
  created_at: instant,
  external_id: maybe(text),
  user_name: maybe(text),
  lead_name: maybe(text),
})

export const Task = object({
  id,
  lead_id: maybe(id),
  assignee_id: id,
  created_by: maybe(id),
  title: text,
  kind: text,
  priority: text,
  due_at: instant,
  done_at: maybe(instant),
  note: text,
  created_at: instant,
  external_id: maybe(text),
  lead_name: maybe(text),
  lead_phone: maybe(text),
  assignee_name: maybe(text),
})

// ---- messages

export const Message = object({
  id,
  lead_id: id,
  user_id: maybe(id),
  channel: text,
  direction: text,
  subject: maybe(text),
  body: text,
  status: text,
  error: maybe(text),
  template_id: maybe(id),
  automation_id: maybe(id),
  campaign_id: maybe(id),
  created_at: instant,
  send_at: maybe(instant),
  sent_at: maybe(instant),
  delivered_at: maybe(instant),
  read_at: maybe(instant),
  external_id: absentOr(maybe(text)),
  seen: absentOr(boolean),
  user_name: maybe(text),
  lead_name: absentOr(maybe(text)),
})

/** A family's thread in the inbox: the lead, its last message and what is unread. */
export const Conversation = object({
  lead_id: id,
  lead_name: text,
  lead_phone: text,
  owner_id: maybe(id),
  owner_name: maybe(text),
  stage_name: maybe(text),
  stage_color: maybe(text),
  app_installed: boolean,
  unread: integer,
  channels: list(text),
  last: maybe(Message),
})

export const ChannelStats = object({ channel: text, sent: integer, delivered: integer, read: integer, replied: integer, failed: integer })

// ---- calls

export const RubricScore = object({ key: text, label: text, score: maybe(number), comment: absentOr(maybe(text)) })

/** What the local review counted in the conversation. */
export const ReviewFacts = object({
  agent_words: integer,
  client_words: integer,
  questions: integer,
  ask_done: integer,
  ask_total: integer,
  steps_done: integer,
  steps_total: integer,
  objections_raised: integer,
  objections_answered: integer,
  price_first: boolean,
  next_step_agreed: boolean,
  heard: boolean,
})

/** The review of a call: its grade and score, the rubric and the coaching texts. */
export const CallReview = object({
  grade: maybe(text),
  score: maybe(number),
  sentiment: absentOr(maybe(text)),
  summary: absentOr(maybe(text)),
  talk_ratio: absentOr(maybe(number)),
  rubric: absentOr(list(RubricScore)),
  highlights: absentOr(list(text)),
  improvements: absentOr(list(text)),
  next_step: absentOr(maybe(text)),
  source: absentOr(literal('local', 'centre')),
  facts: absentOr(ReviewFacts),
})

export const TranscriptLine = object({ at: integer, who: text, text: text })

export const Call = object({
  id,
  lead_id: id,
  user_id: id,
  direction: text,
  started_at: instant,
  ended_at: maybe(instant),
  duration_sec: integer,
  outcome: maybe(text),
  script_id: maybe(id),
  script_name: maybe(text),
  steps_done: list(text),
  steps_total: integer,
  notes: text,
  transcript: list(TranscriptLine),
  server_transcript: maybe(text),
  ai: maybe(CallReview),
  external_id: maybe(text),
  user_name: maybe(text),
  lead_name: maybe(text),
  lead_phone: maybe(text),
})

export const QueueKind = literal('new', 'callback', 'follow_up', 'retry', 'trial', 'hot')
/** One lead to call now, with why and the script to call with. */
export const QueueEntry = object({
  lead: Lead,
  kind: QueueKind,
  reason: text,
  task_id: maybe(id),
  due_at: maybe(instant),
  priority: integer,
  script_id: maybe(id),
})

/** What the call desk answers after a line was said or an objection heard. */
export const CallStep = object({ steps_done: list(text), client_line: maybe(TranscriptLine), hint: maybe(text) })

// ---- the library

export const ScriptStep = object({
  id: text,
  title: absentOr(text),
  kind: absentOr(text),
  say: absentOr(text),
  tip: absentOr(maybe(text)),
  expects: absentOr(maybe(text)),
  client_says: absentOr(maybe(text)),
})
export const ScriptObjection = object({ id: text, trigger: text, reply: absentOr(text), tip: absentOr(maybe(text)) })

export const Script = object({
  id,
  name: text,
  purpose: text,
  description: text,
  language: text,
  active: boolean,
  steps: list(ScriptStep),
  objections: list(ScriptObjection),
  updated_at: instant,
  external_id: maybe(text),
  usage_count: integer,
  success_rate: integer,
})

export const Template = object({
  id,
  name: text,
  channel: text,
  category: text,
  subject: maybe(text),
  body: text,
  language: text,
  usage_count: integer,
  updated_at: instant,
  external_id: maybe(text),
})

export const Rendered = object({ subject: maybe(text), body: text })

// ---- the engine and the campaigns

export const AutomationTrigger = object({
  type: text,
  source_key: absentOr(maybe(text)),
  stage_key: absentOr(maybe(text)),
  hours: absentOr(integer),
  days: absentOr(integer),
})

/** A step of an automation; which members it holds depends on its `type`. */
export const AutomationStep = object({
  type: text,
  channel: absentOr(text),
  template_id: absentOr(id),
  delay_minutes: absentOr(integer),
  title: absentOr(text),
  kind: absentOr(text),
  due_in_hours: absentOr(integer),
  strategy: absentOr(text),
  stage_key: absentOr(text),
  tag: absentOr(text),
  text: absentOr(text),
})

export const Automation = object({
  id,
  name: text,
  description: text,
  enabled: boolean,
  trigger: AutomationTrigger,
  actions: list(AutomationStep),
  runs_count: integer,
  last_run_at: maybe(instant),
  created_at: instant,
  external_id: maybe(text),
})

export const RunStep = object({ label: text, status: text, at: maybe(instant), detail: absentOr(maybe(text)) })
export const AutomationRun = object({
  id,
  automation_id: id,
  automation_name: maybe(text),
  lead_id: id,
  lead_name: maybe(text),
  status: text,
  steps: list(RunStep),
  started_at: instant,
})

/** Who a campaign goes to: every member narrows the audience. */
export const Segment = object({
  stage_keys: absentOr(list(text)),
  source_keys: absentOr(list(text)),
  course_ids: absentOr(list(id)),
  temperatures: absentOr(list(text)),
  owner_ids: absentOr(list(id)),
  tags: absentOr(list(text)),
  app_installed: absentOr(maybe(boolean)),
  inactive_days: absentOr(maybe(integer)),
})

export const CampaignStats = object({
  recipients: integer,
  sent: integer,
  delivered: integer,
  read: integer,
  replied: integer,
  failed: integer,
})

export const CampaignStatus = literal('draft', 'scheduled', 'sending', 'sent', 'cancelled')
export const Campaign = object({
  id,
  name: text,
  channel: text,
  subject: maybe(text),
  body: text,
  template_id: maybe(id),
  segment: Segment,
  status: CampaignStatus,
  scheduled_at: maybe(instant),
  sent_at: maybe(instant),
  created_by: maybe(id),
  created_by_name: maybe(text),
  created_at: instant,
  stats: CampaignStats,
  external_id: maybe(text),
})

/** Who a campaign's audience reaches on its channel, and its best-scored reachable leads. */
export const CampaignPreview = object({
  matched: integer,
  reachable: integer,
  excluded: object({ no_consent: integer, no_app: integer, do_not_contact: integer, no_address: integer }),
  sample: list(Lead),
})

// ---- the event feed and the notices

export const Badges = object({ inbox: integer, tasks: integer, queue: integer, notifications: integer })

/** An event of the feed. Its `data` is what the kind carries; the page reads only its kind. */
export const CoreEvent = object({
  seq: integer,
  kind: text,
  title: text,
  body: text,
  lead_id: maybe(id),
  user_id: maybe(id),
  notify: boolean,
  data: opaque,
  at: instant,
})
export const EventsSince = object({ seq: integer, events: list(CoreEvent), badges: Badges })

export const Notice = object({
  id,
  kind: text,
  title: text,
  body: text,
  lead_id: maybe(id),
  read: boolean,
  created_at: instant,
})

// ---- settings and the workspace

export const ChannelSettings = object({ enabled: absentOr(boolean), mode: absentOr(text), sender: absentOr(text) })

/** The effective settings: every key with its default filled in. */
export const Settings = object({
  centre_name: text,
  branch: text,
  timezone: text,
  first_response_minutes: integer,
  working_hours: object({ from: text, to: text }),
  channels: keyed(['app', 'sms', 'email'], ChannelSettings),
  is_demo: boolean,
  demo_activity: boolean,
  demo_speed: integer,
})

export const FEATURE_NAMES = ['ai', 'sms', 'email', 'push', 'recordings', 'transcription'] as const
export const SyncState = literal('off', 'idle', 'syncing', 'offline', 'error')
export const SyncStatus = object({ state: SyncState, pending: integer, last_at: maybe(instant), error: maybe(text) })
export const WorkspaceStatus = object({
  mode: literal('new', 'sample', 'centre'),
  centre: maybe(object({ name: absentOr(text), url: absentOr(text), slug: absentOr(text), timezone: absentOr(text) })),
  features: keyed(FEATURE_NAMES, boolean),
  sync: SyncStatus,
  version: text,
  // Where this run keeps the centre keys: the desktop's secret store or the workspace file.
  keys_stored: literal('secret_service', 'workspace'),
})

export const CentreLink = object({ status: WorkspaceStatus, user: User, token: text })
export const CentreStatus = object({
  connected: boolean,
  url: maybe(text),
  username: maybe(text),
  user_name: maybe(text),
  centre_name: maybe(text),
  checked_at: maybe(instant),
  error: maybe(text),
})
export const CentreImport = object({ imported: integer, skipped: integer })

export const SavedFile = object({ path: text, name: text, folder: text })

export const Recording = object({
  id,
  call_id: maybe(id),
  status: text,
  duration_sec: integer,
  transcript: maybe(text),
  review: maybe(CallReview),
  error: maybe(text),
  created_at: instant,
  server_id: absentOr(maybe(integer)),
  local_path: absentOr(maybe(text)),
  attempts: absentOr(integer),
  updated_at: absentOr(instant),
})

// ---- reports

/** One figure of the overview: this period, the period before and a daily line. */
export const KpiFigure = object({ value: maybe(number), previous: maybe(number), spark: list(maybe(number)) })
export const KPI_NAMES = ['new_leads', 'contacted', 'trials', 'conversion', 'enrolled', 'revenue', 'response_minutes', 'pipeline_value'] as const

/** A stage of the overview's funnel: how many leads of the period reached it, sit there now, and their worth. */
export const FunnelRow = object({
  stage_key: text,
  name: text,
  color: maybe(text),
  kind: StageKind,
  count: integer,
  reached: integer,
  value: integer,
  conversion: number,
  avg_days: number,
})

export const SourceRow = object({
  source_id: id,
  name: text,
  kind: maybe(text),
  leads: integer,
  enrolled: integer,
  conversion: number,
  cost: integer,
  cost_per_lead: number,
  cost_per_enrolment: number,
  revenue: integer,
  roi: number,
})

export const CourseRow = object({ course_id: id, name: text, leads: integer, enrolled: integer, revenue: integer })
export const LeaderRow = object({ user_id: id, name: text, enrolled: integer, calls: integer, conversion: number, score: number, grade: text })
export const HeatCell = object({ weekday: integer, hour: integer, calls: integer, answered: integer })

/** reports.overview: the leadership's figures for a period. */
export const Overview = object({
  days: integer,
  kpis: keyed(KPI_NAMES, KpiFigure),
  dates: list(text),
  series: keyed(['leads', 'enrolled', 'calls', 'messages'], list(number)),
  funnel: list(FunnelRow),
  lost_reasons: list(object({ reason: text, count: integer })),
  sources: list(SourceRow),
  courses: list(CourseRow),
  leaderboard: list(LeaderRow),
  forecast: object({ expected_enrolments: number, expected_revenue: number, committed: number, best_case: number }),
  heatmap: list(HeatCell),
})

export const TodayStats = object({
  calls_today: integer,
  talk_minutes: integer,
  call_goal: integer,
  enrol_goal: integer,
  tasks_due: integer,
  tasks_overdue: integer,
  new_leads: integer,
  hot_leads: integer,
  enrolled_month: integer,
  unread: integer,
})

export const Tone = literal('danger', 'warning', 'success', 'primary', 'neutral', 'info')
export const CardAction = object({ label: text, route: text })

/** One of Mentra's notes on the desk (`ai.insights`, the team report's items, the day's tip). */
export const InsightCard = object({
  id: text,
  tone: Tone,
  title: text,
  detail: text,
  metric: absentOr(maybe(text)),
  action: absentOr(maybe(CardAction)),
})

/** reports.today: one person's day (everyone's for leadership). */
export const TodayReport = object({
  user: User,
  stats: TodayStats,
  queue: list(QueueEntry),
  tasks: list(Task),
  new_leads: list(Lead),
  waiting: list(Conversation),
  recent: list(Activity),
  tip: maybe(InsightCard),
})

// ---- the assistant

export const NextAction = object({ label: text, detail: text, kind: text, template_id: maybe(id) })

/** The assistant's reading of a lead. */
export const Insight = object({
  lead_id: id,
  score: integer,
  temperature: text,
  summary: text,
  reasons: list(object({ label: text, impact: number })),
  best_time: maybe(text),
  risk: text,
  next_best_action: maybe(NextAction),
})

export const LeadCard = object({
  lead: maybe(Lead),
  activities: list(Activity),
  tasks: list(Task),
  messages: list(Message),
  calls: list(Call),
  insight: maybe(Insight),
})

export const AnswerSource = literal('local', 'centre')

/** A draft the assistant wrote for a message. */
export const MessageDraft = object({
  subject: maybe(text),
  body: text,
  /** Who wrote it: the analyst on this computer or the centre's model. */
  source: AnswerSource,
})

/** Whether questions go to the centre's model or stay on this device (`ai.status`). */
export const AiStatus = object({ mode: AnswerSource, centre: maybe(text), model: text })

export const AiMessage = object({
  id,
  conversation_id: id,
  role: literal('user', 'assistant'),
  content: text,
  source: AnswerSource,
  created_at: instant,
})

/** An item of `ai.conversations`. */
export const AiConversationSummary = object({ id, title: text, preview: text, created_at: instant, updated_at: instant })
/** One conversation with its messages (`ai.conversation`, and the one `ai.ask` answers in). */
export const AiConversation = extend(AiConversationSummary, { messages: list(AiMessage) })
/** What `ai.ask` answers: the conversation after the turn, and the new answer. */
export const AskReply = object({ conversation: AiConversation, reply: AiMessage })

/** An agent's figures for a period, as the report card carries them. */
export const AgentFigures = object({
  leads_handled: integer,
  calls: integer,
  talk_minutes: integer,
  avg_call_sec: integer,
  answered_rate: number,
  messages: integer,
  response_minutes: number,
  conversion: number,
  enrolled: integer,
  revenue: integer,
  tasks_done: integer,
  tasks_overdue: integer,
  script_adherence: number,
  avg_call_score: number,
})

/** One agent's report card (`ai.agent`; the team report's agents carry it without the call lists). */
export const AgentCard = object({
  user: User,
  days: integer,
  rank: integer,
  score: integer,
  grade: text,
  delta: integer,
  trend: list(number),
  metrics: AgentFigures,
  rubric: list(RubricScore),
  strengths: list(text),
  improvements: list(text),
  summary: text,
  coaching: list(object({ title: text, detail: text })),
  hours: absentOr(list(integer)),
  best_calls: absentOr(list(Call)),
  flagged_calls: absentOr(list(Call)),
})

/** The staff's report for a period (`ai.team`). */
export const TeamReport = object({
  days: integer,
  generated_at: instant,
  summary: text,
  team_score: integer,
  team_grade: text,
  totals: object({
    leads: integer,
    calls: integer,
    messages: integer,
    enrolled: integer,
    conversion: number,
    response_minutes: number,
    revenue: integer,
  }),
  insights: list(InsightCard),
  agents: list(AgentCard),
})

/** What `demo.pulse` made happen: the lead it concerns, and what it was. */
export const Pulse = object({ lead_id: maybe(id), title: text })

// ---- the operations

/** Every operation with the description of its answer. */
export const answers = {
  'activities.recent': list(Activity),
  'ai.agent': AgentCard,
  'ai.ask': AskReply,
  'ai.conversation': AiConversation,
  'ai.conversations': list(AiConversationSummary),
  'ai.delete_conversation': nothing,
  'ai.draft': MessageDraft,
  'ai.insights': list(InsightCard),
  'ai.lead': Insight,
  'ai.status': AiStatus,
  'ai.team': TeamReport,
  'auth.accounts': list(SampleAccount),
  'auth.change_password': nothing,
  'auth.login': LoginAnswer,
  'auth.logout': nothing,
  'auth.me': maybe(User),
  'automations.delete': nothing,
  'automations.list': list(Automation),
  'automations.runs': list(AutomationRun),
  'automations.save': Automation,
  'automations.test': AutomationRun,
  'automations.toggle': Automation,
  'calls.cancel': nothing,
  'calls.finish': Call,
  'calls.get': Call,
  'calls.list': list(Call),
  'calls.objection': CallStep,
  'calls.queue': list(QueueEntry),
  'calls.say': CallStep,
  'calls.start': Call,
  'campaigns.cancel': Campaign,
  'campaigns.delete': nothing,
  'campaigns.get': Campaign,
  'campaigns.list': list(Campaign),
  'campaigns.preview': CampaignPreview,
  'campaigns.save': Campaign,
  'campaigns.send': Campaign,
  'catalog.delete': nothing,
  'catalog.get': CatalogAnswer,
  'catalog.reorder_stages': list(Stage),
  'catalog.save_course': Course,
  'catalog.save_source': Source,
  'catalog.save_stage': Stage,
  'centre.connect': CentreStatus,
  'centre.disconnect': CentreStatus,
  'centre.import_leads': CentreImport,
  'centre.status': CentreStatus,
  'demo.pulse': Pulse,
  'demo.reset': nothing,
  'events.since': EventsSince,
  'files.save': SavedFile,
  'leads.assign': Changed,
  'leads.bulk_move': Changed,
  'leads.bulk_tag': Changed,
  'leads.create': LeadCreated,
  'leads.delete': Changed,
  'leads.duplicates': list(Lead),
  'leads.get': LeadCard,
  'leads.import': ImportAnswer,
  'leads.list': LeadPage,
  'leads.move': Lead,
  'leads.note': Activity,
  'leads.tags': list(TagCount),
  'leads.update': Lead,
  'messages.conversations': list(Conversation),
  'messages.outbox': list(Message),
  'messages.send': Message,
  'messages.stats': list(ChannelStats),
  'messages.thread': list(Message),
  'notices.list': list(Notice),
  'notices.read': nothing,
  'recordings.list': list(Recording),
  'recordings.upload': Recording,
  'recordings.upload_data': Recording,
  'reports.overview': Overview,
  'reports.today': TodayReport,
  'scripts.delete': nothing,
  'scripts.for_lead': Script,
  'scripts.get': Script,
  'scripts.list': list(Script),
  'scripts.save': Script,
  'settings.get': Settings,
  'settings.set': Settings,
  'tasks.complete': Task,
  'tasks.create': Task,
  'tasks.delete': nothing,
  'tasks.list': list(Task),
  'tasks.update': Task,
  'templates.delete': nothing,
  'templates.list': list(Template),
  'templates.render': Rendered,
  'templates.save': Template,
  'users.delete': nothing,
  'users.list': list(User),
  'users.save': User,
  'workspace.link_centre': CentreLink,
  'workspace.start_sample': WorkspaceStatus,
  'workspace.status': WorkspaceStatus,
  'workspace.sync_now': WorkspaceStatus,
  'workspace.unlink': WorkspaceStatus,
} as const satisfies Record<string, Schema<unknown>>

export type OpName = keyof typeof answers
export type AnswerOf<O extends OpName> = Infer<(typeof answers)[O]>


// ---- what the operations take

type Id = number
type Nothing = Record<string, never>

/** The fields of a lead a save sends; a new lead needs `full_name` and `phone`. */
export interface LeadInput {
  full_name?: string
  phone?: string
  email?: string | null
  contact_kind?: string
  student_name?: string | null
  student_age?: number | null
  school?: string | null
  district?: string | null
  course_id?: Id | null
  source_id?: Id | null
  owner_id?: Id | null
  stage_key?: string | null
  language?: string
  tags?: string[]
  note?: string
  app_installed?: boolean
  consent_sms?: boolean
  consent_email?: boolean
  do_not_contact?: boolean
  value?: number
  next_action_at?: string | null
}

/** One row of an imported sheet. */
export interface LeadImportRow {
  full_name: string
  phone: string
  email?: string | null
  student_name?: string | null
  student_age?: number | null
  school?: string | null
  district?: string | null
  course_id?: Id | null
  source_id?: Id | null
  language?: string
  note?: string
}

/** The register's filters, order and page (`leads.list`). */
export interface LeadQuery {
  q?: string
  stage_keys?: string[]
  stage_kind?: 'open' | 'won' | 'lost'
  source_ids?: Id[]
  course_ids?: Id[]
  owner_id?: Id | null
  unassigned?: boolean
  temperature?: string
  tags?: string[]
  created_days?: number
  silent_days?: number
  sort?: string
  limit?: number
  offset?: number
}

export interface TaskInput {
  title?: string
  lead_id?: Id | null
  assignee_id?: Id | null
  kind?: string | null
  priority?: string | null
  due_at?: string | null
  note?: string | null
}

export interface CallResult {
  outcome: string
  notes?: string
  callback_at?: string | null
  stage_key?: string | null
  duration_sec?: number
}

export interface UserInput {
  id?: Id | null
  username?: string
  full_name?: string
  role?: 'admin' | 'agent'
  title?: string
  phone?: string
  email?: string
  active?: boolean
  daily_call_goal?: number
  monthly_enrol_goal?: number
  password?: string
}

export interface StageInput {
  id?: Id
  key?: string
  name?: string
  kind?: 'open' | 'won' | 'lost'
  color?: string
  probability?: number
  sla_hours?: number | null
}
export interface SourceInput {
  id?: Id
  key?: string
  name?: string
  kind?: string
  monthly_cost?: number
  active?: boolean
}
export interface CourseInput {
  id?: Id
  name?: string
  category?: string
  price?: number
  duration_months?: number
  level?: string | null
  active?: boolean
}

export type ScriptStepInput = Infer<typeof ScriptStep>
export type ScriptObjectionInput = Infer<typeof ScriptObjection>
export interface ScriptInput {
  id?: Id
  name?: string
  purpose?: string
  description?: string
  language?: string
  active?: boolean
  steps?: ScriptStepInput[]
  objections?: ScriptObjectionInput[]
}

export interface TemplateInput {
  id?: Id
  name?: string
  channel?: string
  category?: string
  language?: string
  subject?: string | null
  body?: string
}

/** A template or a typed text, rendered for a lead. */
export interface RenderRequest {
  lead_id?: Id | null
  template_id?: Id | null
  subject?: string | null
  body?: string
}

export interface MessageInput {
  lead_id: Id
  channel: string
  subject?: string | null
  body: string
  template_id?: Id | null
}

export interface AutomationInput {
  id?: Id
  name: string
  description?: string
  enabled?: boolean
  trigger: Infer<typeof AutomationTrigger>
  actions: Infer<typeof AutomationStep>[]
}

export interface CampaignInput {
  id?: Id
  name: string
  channel: string
  subject?: string | null
  body: string
  template_id?: Id | null
  segment: Infer<typeof Segment>
  status?: 'draft' | 'scheduled'
  scheduled_at?: string | null
}

export interface DraftRequest {
  lead_id?: Id | null
  channel?: string
  intent?: string
  tone?: string
}

/** A patch of the settings: each member keeps the type of its default. */
export interface SettingsPatch {
  centre_name?: string
  branch?: string
  first_response_minutes?: number
  working_hours?: { from?: string; to?: string }
  channels?: Partial<Record<'app' | 'sms' | 'email', Infer<typeof ChannelSettings>>>
  demo_activity?: boolean
  demo_speed?: number
}

/** The arguments of every operation. */
export interface OpArgs {
  'activities.recent': { limit?: number; user_id?: Id | null }
  'ai.agent': { user_id: Id; days?: number }
  'ai.ask': { text: string; conversation_id: Id | null }
  'ai.conversation': { id: Id }
  'ai.conversations': Nothing
  'ai.delete_conversation': { id: Id }
  'ai.draft': DraftRequest
  'ai.insights': Nothing
  'ai.lead': { lead_id: Id }
  'ai.status': Nothing
  'ai.team': { days?: number }
  'auth.accounts': Nothing
  'auth.change_password': { current: string; next: string }
  'auth.login': { username: string; password: string; new_password?: string }
  'auth.logout': Nothing
  'auth.me': Nothing
  'automations.delete': { id: Id }
  'automations.list': Nothing
  'automations.runs': { automation_id?: Id; lead_id?: Id; limit?: number }
  'automations.save': { automation: AutomationInput }
  'automations.test': { id: Id; lead_id: Id }
  'automations.toggle': { id: Id; enabled: boolean }
  'calls.cancel': { id: Id }
  'calls.finish': CallResult & { id: Id }
  'calls.get': { id: Id }
  'calls.list': { user_id?: Id | null; lead_id?: Id | null; outcome?: string | null; days?: number; limit?: number }
  'calls.objection': { id: Id; objection_id: string }
  'calls.queue': { user_id?: Id | null }
  'calls.say': { id: Id; step_id: string }
  'calls.start': { lead_id: Id; script_id: Id | null }
  'campaigns.cancel': { id: Id }
  'campaigns.delete': { id: Id }
  'campaigns.get': { id: Id }
  'campaigns.list': Nothing
  'campaigns.preview': { segment: Infer<typeof Segment>; channel: string }
  'campaigns.save': { campaign: CampaignInput }
  'campaigns.send': { id: Id }
  'catalog.delete': { table: 'stages' | 'sources' | 'courses'; id: Id }
  'catalog.get': Nothing
  'catalog.reorder_stages': { ids: Id[] }
  'catalog.save_course': { course: CourseInput }
  'catalog.save_source': { source: SourceInput }
  'catalog.save_stage': { stage: StageInput }
  'centre.connect': { url: string; username: string; password: string }
  'centre.disconnect': Nothing
  'centre.import_leads': Nothing
  'centre.status': Nothing
  'demo.pulse': { kind: 'lead' | 'reply' | 'missed_call' }
  'demo.reset': Nothing
  'events.since': { seq: number }
  'files.save': { name: string; data_base64: string }
  'leads.assign': { ids: Id[]; owner_id: Id | null }
  'leads.bulk_move': { ids: Id[]; stage_key: string }
  'leads.bulk_tag': { ids: Id[]; tag: string }
  'leads.create': { lead: LeadInput }
  'leads.delete': { ids: Id[] }
  'leads.duplicates': { phone: string }
  'leads.get': { id: Id }
  'leads.import': { rows: LeadImportRow[] }
  'leads.list': LeadQuery
  'leads.move': { id: Id; stage_key: string; lost_reason: string | null }
  'leads.note': { id: Id; body: string }
  'leads.tags': Nothing
  'leads.update': { id: Id; patch: LeadInput }
  'messages.conversations': { q?: string; channel?: string | null; owner_id?: Id | null; unread_only?: boolean }
  'messages.outbox': { limit?: number; channel?: string | null }
  'messages.send': MessageInput
  'messages.stats': { days: number }
  'messages.thread': { lead_id: Id }
  'notices.list': Nothing
  'notices.read': { id: Id | null }
  'recordings.list': { call_id?: Id; limit?: number }
  'recordings.upload': { call_id: Id; path: string; duration_sec: number }
  'recordings.upload_data': { call_id: Id; name: string; mime: string; data_base64: string; duration_sec: number }
  'reports.overview': { days: number; owner_id: Id | null }
  'reports.today': Nothing
  'scripts.delete': { id: Id }
  'scripts.for_lead': { lead_id: Id; script_id: Id | null }
  'scripts.get': { id: Id }
  'scripts.list': Nothing
  'scripts.save': { script: ScriptInput }
  'settings.get': Nothing
  'settings.set': { patch: SettingsPatch }
  'tasks.complete': { id: Id; done: boolean }
  'tasks.create': { task: TaskInput }
  'tasks.delete': { id: Id }
  'tasks.list': { scope?: 'open' | 'done' | 'today' | 'overdue' | 'upcoming' | 'all'; assignee_id?: Id | null; lead_id?: Id | null }
  'tasks.update': { id: Id; patch: TaskInput }
  'templates.delete': { id: Id }
  'templates.list': { channel?: string }
  'templates.render': RenderRequest
  'templates.save': { template: TemplateInput }
  'users.delete': { id: Id }
  'users.list': Nothing
  'users.save': { user: UserInput }
  'workspace.link_centre': { url: string; username: string; password: string; new_password?: string }
  'workspace.start_sample': Nothing
  'workspace.status': { lang?: string }
  'workspace.sync_now': Nothing
  'workspace.unlink': Nothing
}

// The arguments and the answers name the same operations.
type SameNames<A, B> = [Exclude<keyof A, keyof B>, Exclude<keyof B, keyof A>] extends [never, never] ? true : never
export const OPS_MATCH: SameNames<OpArgs, typeof answers> = true
