// One method per core operation, so screens never spell an operation name or an
// argument object by hand. Each resolves with the core's answer unchanged.

import { callCore, parseEngineError } from './core'
import type { CatalogAnswer, EventsSince, LoginAnswer, SampleAccount, User, WorkspaceStatus } from './types'

export * from './core'
export * from './prefs'
export type * from './types'

type Query = Record<string, unknown>
type Id = number
// Most answers are records whose shape belongs to the screen that reads them.
type Answer = Promise<any>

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

async function uploadRecordingData(callId: Id, file: File, durationSec?: number): Answer {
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
    logout: (): Answer => callCore('auth.logout', {}),
    accounts: (): Promise<SampleAccount[]> => callCore('auth.accounts', {}),
    changePassword: (current: string, next: string): Answer => callCore('auth.change_password', { current, next }),
  },
  users: {
    list: (): Answer => callCore('users.list', {}),
    save: (user: Query): Answer => callCore('users.save', { user }),
    remove: (id: Id): Answer => callCore('users.delete', { id }),
  },
  catalog: {
    get: (): Promise<CatalogAnswer> => callCore('catalog.get', {}),
    saveStage: (stage: Query): Answer => callCore('catalog.save_stage', { stage }),
    reorderStages: (ids: Id[]): Answer => callCore('catalog.reorder_stages', { ids }),
    saveSource: (source: Query): Answer => callCore('catalog.save_source', { source }),
    saveCourse: (course: Query): Answer => callCore('catalog.save_course', { course }),
    remove: (table: string, id: Id): Answer => callCore('catalog.delete', { table, id }),
  },
  leads: {
    list: (query: Query = {}): Answer => callCore('leads.list', query),
    get: (id: Id): Answer => callCore('leads.get', { id }),
    create: (lead: Query): Answer => callCore('leads.create', { lead }),
    update: (id: Id, patch: Query): Answer => callCore('leads.update', { id, patch }),
    move: (id: Id, stageKey: string, lostReason?: string | null): Answer =>
      callCore('leads.move', { id, stage_key: stageKey, lost_reason: opt(lostReason) }),
    assign: (ids: Id[], ownerId: Id | null): Answer => callCore('leads.assign', { ids, owner_id: ownerId }),
    bulkMove: (ids: Id[], stageKey: string): Answer => callCore('leads.bulk_move', { ids, stage_key: stageKey }),
    bulkTag: (ids: Id[], tag: string): Answer => callCore('leads.bulk_tag', { ids, tag }),
    remove: (ids: Id[]): Answer => callCore('leads.delete', { ids }),
    duplicates: (phone: string): Answer => callCore('leads.duplicates', { phone }),
    import: (rows: Query[]): Answer => callCore('leads.import', { rows }),
    note: (id: Id, body: string): Answer => callCore('leads.note', { id, body }),
    tags: (): Answer => callCore('leads.tags', {}),
  },
  activities: {
    recent: (query: Query = {}): Answer => callCore('activities.recent', query),
  },
  tasks: {
    list: (query: Query = {}): Answer => callCore('tasks.list', query),
    create: (task: Query): Answer => callCore('tasks.create', { task }),
    update: (id: Id, patch: Query): Answer => callCore('tasks.update', { id, patch }),
    complete: (id: Id, done = true): Answer => callCore('tasks.complete', { id, done }),
    remove: (id: Id): Answer => callCore('tasks.delete', { id }),
  },
  calls: {
    queue: (query: Query = {}): Answer => callCore('calls.queue', query),
    list: (query: Query = {}): Answer => callCore('calls.list', query),
    get: (id: Id): Answer => callCore('calls.get', { id }),
    start: (leadId: Id, scriptId?: Id | null): Answer =>
      callCore('calls.start', { lead_id: leadId, script_id: opt(scriptId) }),
    say: (id: Id, stepId: string | number): Answer => callCore('calls.say', { id, step_id: stepId }),
    objection: (id: Id, objectionId: string | number): Answer =>
      callCore('calls.objection', { id, objection_id: objectionId }),
    finish: (id: Id, result: Query): Answer => callCore('calls.finish', { ...result, id }),
    cancel: (id: Id): Answer => callCore('calls.cancel', { id }),
  },
  scripts: {
    list: (): Answer => callCore('scripts.list', {}),
    get: (id: Id): Answer => callCore('scripts.get', { id }),
    save: (script: Query): Answer => callCore('scripts.save', { script }),
    remove: (id: Id): Answer => callCore('scripts.delete', { id }),
    forLead: (leadId: Id, scriptId?: Id | null): Answer =>
      callCore('scripts.for_lead', { lead_id: leadId, script_id: opt(scriptId) }),
  },
  templates: {
    list: (query: Query = {}): Answer => callCore('templates.list', query),
    save: (template: Query): Answer => callCore('templates.save', { template }),
    remove: (id: Id): Answer => callCore('templates.delete', { id }),
    render: (request: Query): Answer => callCore('templates.render', request),
  },
  messages: {
    conversations: (query: Query = {}): Answer => callCore('messages.conversations', query),
    thread: (leadId: Id): Answer => callCore('messages.thread', { lead_id: leadId }),
    send: (message: Query): Answer => callCore('messages.send', message),
    outbox: (query: Query = {}): Answer => callCore('messages.outbox', query),
    stats: (days = 30): Answer => callCore('messages.stats', { days }),
  },
  automations: {
    list: (): Answer => callCore('automations.list', {}),
    save: (automation: Query): Answer => callCore('automations.save', { automation }),
    toggle: (id: Id, enabled: boolean): Answer => callCore('automations.toggle', { id, enabled }),
    remove: (id: Id): Answer => callCore('automations.delete', { id }),
    runs: (query: Query = {}): Answer => callCore('automations.runs', query),
    test: (id: Id, leadId: Id): Answer => callCore('automations.test', { id, lead_id: leadId }),
  },
  campaigns: {
    list: (): Answer => callCore('campaigns.list', {}),
    get: (id: Id): Answer => callCore('campaigns.get', { id }),
    save: (campaign: Query): Answer => callCore('campaigns.save', { campaign }),
    preview: (segment: unknown, channel: string): Answer => callCore('campaigns.preview', { segment, channel }),
    send: (id: Id): Answer => callCore('campaigns.send', { id }),
    cancel: (id: Id): Answer => callCore('campaigns.cancel', { id }),
    remove: (id: Id): Answer => callCore('campaigns.delete', { id }),
  },
  ai: {
    status: (): Answer => callCore('ai.status', {}),
    lead: (leadId: Id): Answer => callCore('ai.lead', { lead_id: leadId }),
    draft: (request: Query): Answer => callCore('ai.draft', request),
    team: (days = 30): Answer => callCore('ai.team', { days }),
    agent: (userId: Id, days = 30): Answer => callCore('ai.agent', { user_id: userId, days }),
    insights: (): Answer => callCore('ai.insights', {}),
    conversations: (): Answer => callCore('ai.conversations', {}),
    conversation: (id: Id): Answer => callCore('ai.conversation', { id }),
    ask: (text: string, conversationId?: Id | null): Answer =>
      callCore('ai.ask', { text, conversation_id: opt(conversationId) }),
    removeConversation: (id: Id): Answer => callCore('ai.delete_conversation', { id }),
  },
  reports: {
    overview: (days = 30, ownerId?: Id | null): Answer =>
      callCore('reports.overview', { days, owner_id: opt(ownerId) }),
    today: (): Answer => callCore('reports.today', {}),
  },
  pulse: {
    since: (seq: number): Promise<EventsSince> => callCore('events.since', { seq }),
    notices: (): Answer => callCore('notices.list', {}),
    readNotices: (id?: Id | null): Answer => callCore('notices.read', { id: opt(id) }),
  },
  settings: {
    get: (): Promise<Record<string, any>> => callCore('settings.get', {}),
    set: (patch: Query): Answer => callCore('settings.set', { patch }),
    resetDemo: (): Answer => callCore('demo.reset', {}),
    pulse: (kind: string): Answer => callCore('demo.pulse', { kind }),
  },
  workspace: {
    status: (lang?: string): Promise<WorkspaceStatus> => callCore('workspace.status', lang ? { lang } : {}),
    startSample: (): Promise<WorkspaceStatus> => callCore('workspace.start_sample', {}),
    linkCentre: (
      url: string,
      username: string,
      password: string,
      newPassword?: string,
    ): Promise<{ status: WorkspaceStatus; user: User; token: string }> =>
      callCore(
        'workspace.link_centre',
        newPassword ? { url, username, password, new_password: newPassword } : { url, username, password },
      ),
    unlink: (): Answer => callCore('workspace.unlink', {}),
    syncNow: (): Promise<WorkspaceStatus> => callCore('workspace.sync_now', {}),
  },
  recordings: {
    list: (query: Query = {}): Answer => callCore('recordings.list', query),
    upload: (callId: Id, path: string, durationSec: number): Answer =>
      callCore('recordings.upload', { call_id: callId, path, duration_sec: durationSec }),
    uploadData: uploadRecordingData,
  },
  files: {
    save: (name: string, dataBase64: string): Promise<{ path: string; name: string; folder: string }> =>
      callCore('files.save', { name, data_base64: dataBase64 }),
  },
  centre: {
    status: (): Answer => callCore('centre.status', {}),
    connect: (url: string, username: string, password: string): Answer =>
      callCore('centre.connect', { url, username, password }),
    disconnect: (): Answer => callCore('centre.disconnect', {}),
    importLeads: (): Answer => callCore('centre.import_leads', {}),
  },
}

export type Api = typeof api
