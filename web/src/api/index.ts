// One method per core operation, so screens never spell an operation name or an
// argument object by hand. Each resolves with the core's answer unchanged, typed as types.ts declares it.

import { callCore, parseEngineError } from './core'
import type {
  Activity, AgentCard, AiConversation, AiConversationSummary, AiStatus, AskReply, Automation, AutomationRun, Call, CallStep,
  Campaign, CampaignPreview, CatalogAnswer, CatalogRecord, CentreImport, CentreLink, CentreStatus, Changed, ChannelStats, Conversation,
  EventsSince, ImportAnswer, Insight, InsightCard, Lead, LeadCard, LeadCreated, LeadPage, LoginAnswer, Message,
  MessageDraft, Notice, Overview, QueueEntry, Recording, Rendered, Report, SampleAccount, SavedFile, Script, Settings,
  Stage, TagCount, Task, TeamReport, Template, TodayReport, User, WorkspaceStatus,
} from './types'

export * from './core'
export * from './prefs'
export * from './keys'
export type * from './types'

type Query = Record<string, unknown>
type Id = number
type P<T> = Promise<T>

const opt = <T>(v: T | undefined): T | null => (v === undefined ? null : v)

export const MAX_RECORDING_BYTES = 52_428_800

export function readAsBase64(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => {
      const url = String(reader.result ?? '')
      resolve(url.slice(url.indexOf(',') + 1))
    }
    reader.onerror = () => reject(parseEngineError('invalid: The recording could not be read.'))
    try {
      reader.readAsDataURL(file)
    } catch {
      reject(parseEngineError('invalid: The recording could not be read.'))
    }
  })
}

export function audioDuration(file: Blob): Promise<number> {
  return new Promise((resolve) => {
    const url = URL.createObjectURL(file)
    const audio = document.createElement('audio')
    let settled = false
    const finish = (seconds: number) => {
      if (settled) return
      settled = true
      clearTimeout(timer)
      audio.removeAttribute('src')
      URL.revokeObjectURL(url)
      resolve(seconds)
    }
    const timer = setTimeout(() => finish(0), 4000)
    audio.preload = 'metadata'
    audio.onloadedmetadata = () => {
      const d = audio.duration
      finish(Number.isFinite(d) && d > 0 ? Math.round(d) : 0)
    }
    audio.onerror = () => finish(0)
    audio.src = url
  })
}

async function uploadRecordingData(callId: Id, file: File, durationSec?: number): P<Recording> {
  if (file.size > MAX_RECORDING_BYTES) throw parseEngineError('invalid: The recording is larger than 50 MB.')
  const [dataBase64, measured] = await Promise.all([
    readAsBase64(file),
    durationSec === undefined ? audioDuration(file) : Promise.resolve(durationSec),
  ])
  return callCore('recordings.upload_data', {
    call_id: callId,
    name: file.name,
    mime: file.type,
    data_base64: dataBase64,
    duration_sec: measured,
  })
}

export const api = {
  auth: {
    login: (username: string, password: string, newPassword?: string): Promise<LoginAnswer> =>
      callCore('auth.login', newPassword ? { username, password, new_password: newPassword } : { username, password }),
    me: (): Promise<User | null> => callCore('auth.me', {}),
    logout: (): P<null> => callCore('auth.logout', {}),
    accounts: (): Promise<SampleAccount[]> => callCore('auth.accounts', {}),
    changePassword: (current: string, next: string): P<null> => callCore('auth.change_password', { current, next }),
  },
  users: {
    list: (): P<User[]> => callCore('users.list', {}),
    save: (user: Query): P<User> => callCore('users.save', { user }),
    remove: (id: Id): P<null> => callCore('users.delete', { id }),
  },
  catalog: {
    get: (): Promise<CatalogAnswer> => callCore('catalog.get', {}),
    saveStage: (stage: Query): P<Stage> => callCore('catalog.save_stage', { stage }),
    reorderStages: (ids: Id[]): P<Stage[]> => callCore('catalog.reorder_stages', { ids }),
    saveSource: (source: Query): P<CatalogRecord> => callCore('catalog.save_source', { source }),
    saveCourse: (course: Query): P<CatalogRecord> => callCore('catalog.save_course', { course }),
    remove: (table: string, id: Id): P<null> => callCore('catalog.delete', { table, id }),
  },
  leads: {
    list: (query: Query = {}): P<LeadPage> => callCore('leads.list', query),
    get: (id: Id): P<LeadCard> => callCore('leads.get', { id }),
    create: (lead: Query): P<LeadCreated> => callCore('leads.create', { lead }),
    update: (id: Id, patch: Query): P<Lead> => callCore('leads.update', { id, patch }),
    move: (id: Id, stageKey: string, lostReason?: string | null): P<Lead> =>
      callCore('leads.move', { id, stage_key: stageKey, lost_reason: opt(lostReason) }),
    assign: (ids: Id[], ownerId: Id | null): P<Changed> => callCore('leads.assign', { ids, owner_id: ownerId }),
    bulkMove: (ids: Id[], stageKey: string): P<Changed> => callCore('leads.bulk_move', { ids, stage_key: stageKey }),
    bulkTag: (ids: Id[], tag: string): P<Changed> => callCore('leads.bulk_tag', { ids, tag }),
    remove: (ids: Id[]): P<Changed> => callCore('leads.delete', { ids }),
    duplicates: (phone: string): P<Lead[]> => callCore('leads.duplicates', { phone }),
    import: (rows: Query[]): P<ImportAnswer> => callCore('leads.import', { rows }),
    note: (id: Id, body: string): P<Activity> => callCore('leads.note', { id, body }),
    tags: (): P<TagCount[]> => callCore('leads.tags', {}),
  },
  activities: {
    recent: (query: Query = {}): P<Activity[]> => callCore('activities.recent', query),
  },
  tasks: {
    list: (query: Query = {}): P<Task[]> => callCore('tasks.list', query),
    create: (task: Query): P<Task> => callCore('tasks.create', { task }),
    update: (id: Id, patch: Query): P<Task> => callCore('tasks.update', { id, patch }),
    complete: (id: Id, done = true): P<Task> => callCore('tasks.complete', { id, done }),
    remove: (id: Id): P<null> => callCore('tasks.delete', { id }),
  },
  calls: {
    queue: (query: Query = {}): P<QueueEntry[]> => callCore('calls.queue', query),
    list: (query: Query = {}): P<Call[]> => callCore('calls.list', query),
    get: (id: Id): P<Call> => callCore('calls.get', { id }),
    start: (leadId: Id, scriptId?: Id | null): P<Call> =>
      callCore('calls.start', { lead_id: leadId, script_id: opt(scriptId) }),
    say: (id: Id, stepId: string | number): P<CallStep> => callCore('calls.say', { id, step_id: stepId }),
    objection: (id: Id, objectionId: string | number): P<CallStep> =>
      callCore('calls.objection', { id, objection_id: objectionId }),
    finish: (id: Id, result: Query): P<Call> => callCore('calls.finish', { ...result, id }),
    cancel: (id: Id): P<Call> => callCore('calls.cancel', { id }),
  },
  scripts: {
    list: (): P<Script[]> => callCore('scripts.list', {}),
    get: (id: Id): P<Script> => callCore('scripts.get', { id }),
    save: (script: Query): P<Script> => callCore('scripts.save', { script }),
    remove: (id: Id): P<null> => callCore('scripts.delete', { id }),
    forLead: (leadId: Id, scriptId?: Id | null): P<Script> =>
      callCore('scripts.for_lead', { lead_id: leadId, script_id: opt(scriptId) }),
  },
  templates: {
    list: (query: Query = {}): P<Template[]> => callCore('templates.list', query),
    save: (template: Query): P<Template> => callCore('templates.save', { template }),
    remove: (id: Id): P<null> => callCore('templates.delete', { id }),
    render: (request: Query): P<Rendered> => callCore('templates.render', request),
  },
  messages: {
    conversations: (query: Query = {}): P<Conversation[]> => callCore('messages.conversations', query),
    thread: (leadId: Id): P<Message[]> => callCore('messages.thread', { lead_id: leadId }),
    send: (message: Query): P<Message> => callCore('messages.send', message),
    outbox: (query: Query = {}): P<Message[]> => callCore('messages.outbox', query),
    stats: (days = 30): P<ChannelStats[]> => callCore('messages.stats', { days }),
  },
  automations: {
    list: (): P<Automation[]> => callCore('automations.list', {}),
    save: (automation: Query): P<Automation> => callCore('automations.save', { automation }),
    toggle: (id: Id, enabled: boolean): P<Automation> => callCore('automations.toggle', { id, enabled }),
    remove: (id: Id): P<null> => callCore('automations.delete', { id }),
    runs: (query: Query = {}): P<AutomationRun[]> => callCore('automations.runs', query),
    test: (id: Id, leadId: Id): P<AutomationRun> => callCore('automations.test', { id, lead_id: leadId }),
  },
  campaigns: {
    list: (): P<Campaign[]> => callCore('campaigns.list', {}),
    get: (id: Id): P<Campaign> => callCore('campaigns.get', { id }),
    save: (campaign: Query): P<Campaign> => callCore('campaigns.save', { campaign }),
    preview: (segment: unknown, channel: string): P<CampaignPreview> => callCore('campaigns.preview', { segment, channel }),
    send: (id: Id): P<Campaign> => callCore('campaigns.send', { id }),
    cancel: (id: Id): P<Campaign> => callCore('campaigns.cancel', { id }),
    remove: (id: Id): P<null> => callCore('campaigns.delete', { id }),
  },
  ai: {
    status: (): P<AiStatus> => callCore('ai.status', {}),
    lead: (leadId: Id): P<Insight> => callCore('ai.lead', { lead_id: leadId }),
    draft: (request: Query): P<MessageDraft> => callCore('ai.draft', request),
    team: (days = 30): P<TeamReport> => callCore('ai.team', { days }),
    agent: (userId: Id, days = 30): P<AgentCard> => callCore('ai.agent', { user_id: userId, days }),
    insights: (): P<InsightCard[]> => callCore('ai.insights', {}),
    conversations: (): P<AiConversationSummary[]> => callCore('ai.conversations', {}),
    conversation: (id: Id): P<AiConversation> => callCore('ai.conversation', { id }),
    ask: (text: string, conversationId?: Id | null): P<AskReply> =>
      callCore('ai.ask', { text, conversation_id: opt(conversationId) }),
    removeConversation: (id: Id): P<null> => callCore('ai.delete_conversation', { id }),
  },
  reports: {
    overview: (days = 30, ownerId?: Id | null): P<Overview> =>
      callCore('reports.overview', { days, owner_id: opt(ownerId) }),
    today: (): P<TodayReport> => callCore('reports.today', {}),
  },
  pulse: {
    since: (seq: number): Promise<EventsSince> => callCore('events.since', { seq }),
    notices: (): P<Notice[]> => callCore('notices.list', {}),
    readNotices: (id?: Id | null): P<null> => callCore('notices.read', { id: opt(id) }),
  },
  settings: {
    get: (): P<Settings> => callCore('settings.get', {}),
    set: (patch: Query): P<Settings> => callCore('settings.set', { patch }),
    resetDemo: (): P<null> => callCore('demo.reset', {}),
    pulse: (kind: string): P<Report> => callCore('demo.pulse', { kind }),
  },
  workspace: {
    status: (lang?: string): Promise<WorkspaceStatus> => callCore('workspace.status', lang ? { lang } : {}),
    startSample: (): Promise<WorkspaceStatus> => callCore('workspace.start_sample', {}),
    linkCentre: (
      url: string,
      username: string,
      password: string,
      newPassword?: string,
    ): P<CentreLink> =>
      callCore(
        'workspace.link_centre',
        newPassword ? { url, username, password, new_password: newPassword } : { url, username, password },
      ),
    unlink: (): P<WorkspaceStatus> => callCore('workspace.unlink', {}),
    syncNow: (): Promise<WorkspaceStatus> => callCore('workspace.sync_now', {}),
  },
  recordings: {
    list: (query: Query = {}): P<Recording[]> => callCore('recordings.list', query),
    upload: (callId: Id, path: string, durationSec: number): P<Recording> =>
      callCore('recordings.upload', { call_id: callId, path, duration_sec: durationSec }),
    uploadData: uploadRecordingData,
  },
  files: {
    save: (name: string, dataBase64: string): P<SavedFile> =>
      callCore('files.save', { name, data_base64: dataBase64 }),
  },
  centre: {
    status: (): P<CentreStatus> => callCore('centre.status', {}),
    connect: (url: string, username: string, password: string): P<CentreStatus> =>
      callCore('centre.connect', { url, username, password }),
    disconnect: (): P<CentreStatus> => callCore('centre.disconnect', {}),
    importLeads: (): P<CentreImport> => callCore('centre.import_leads', {}),
  },
}

export type Api = typeof api
