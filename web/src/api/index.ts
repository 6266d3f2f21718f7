// One method per core operation, so screens never spell an operation name or an
// argument object by hand. Each takes the operation's declared arguments and resolves with
// its answer once callCore has checked it against the declared type (contract.ts).

import { callCore, parseEngineError } from './core'
import type {
  AutomationInput, CallResult, CampaignInput, CourseInput, DraftRequest, LeadImportRow, LeadInput, LeadQuery, MessageInput, OpArgs,
  RenderRequest, ScriptInput, Segment, SettingsPatch, SourceInput, StageInput, TaskInput, TemplateInput, UserInput,
} from './types'

export * from './core'
export * from './prefs'
export * from './keys'
export type * from './types'

type Id = number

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

async function uploadRecordingData(callId: Id, file: File, durationSec?: number) {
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
    login: (username: string, password: string, newPassword?: string) =>
      callCore('auth.login', newPassword ? { username, password, new_password: newPassword } : { username, password }),
    me: () => callCore('auth.me', {}),
    logout: () => callCore('auth.logout', {}),
    accounts: () => callCore('auth.accounts', {}),
    changePassword: (current: string, next: string) => callCore('auth.change_password', { current, next }),
  },
  users: {
    list: () => callCore('users.list', {}),
    save: (user: UserInput) => callCore('users.save', { user }),
    remove: (id: Id) => callCore('users.delete', { id }),
  },
  catalog: {
    get: () => callCore('catalog.get', {}),
    saveStage: (stage: StageInput) => callCore('catalog.save_stage', { stage }),
    reorderStages: (ids: Id[]) => callCore('catalog.reorder_stages', { ids }),
    saveSource: (source: SourceInput) => callCore('catalog.save_source', { source }),
    saveCourse: (course: CourseInput) => callCore('catalog.save_course', { course }),
    remove: (table: OpArgs['catalog.delete']['table'], id: Id) => callCore('catalog.delete', { table, id }),
  },
  leads: {
    list: (query: LeadQuery = {}) => callCore('leads.list', query),
    get: (id: Id) => callCore('leads.get', { id }),
    create: (lead: LeadInput) => callCore('leads.create', { lead }),
    update: (id: Id, patch: LeadInput) => callCore('leads.update', { id, patch }),
    move: (id: Id, stageKey: string, lostReason?: string | null) =>
      callCore('leads.move', { id, stage_key: stageKey, lost_reason: opt(lostReason) }),
    assign: (ids: Id[], ownerId: Id | null) => callCore('leads.assign', { ids, owner_id: ownerId }),
    bulkMove: (ids: Id[], stageKey: string) => callCore('leads.bulk_move', { ids, stage_key: stageKey }),
    bulkTag: (ids: Id[], tag: string) => callCore('leads.bulk_tag', { ids, tag }),
    remove: (ids: Id[]) => callCore('leads.delete', { ids }),
    duplicates: (phone: string) => callCore('leads.duplicates', { phone }),
    import: (rows: LeadImportRow[]) => callCore('leads.import', { rows }),
    note: (id: Id, body: string) => callCore('leads.note', { id, body }),
    tags: () => callCore('leads.tags', {}),
  },
  activities: {
    recent: (query: OpArgs['activities.recent'] = {}) => callCore('activities.recent', query),
  },
  tasks: {
    list: (query: OpArgs['tasks.list'] = {}) => callCore('tasks.list', query),
    create: (task: TaskInput) => callCore('tasks.create', { task }),
    update: (id: Id, patch: TaskInput) => callCore('tasks.update', { id, patch }),
    complete: (id: Id, done = true) => callCore('tasks.complete', { id, done }),
    remove: (id: Id) => callCore('tasks.delete', { id }),
  },
  calls: {
    queue: (query: OpArgs['calls.queue'] = {}) => callCore('calls.queue', query),
    list: (query: OpArgs['calls.list'] = {}) => callCore('calls.list', query),
    get: (id: Id) => callCore('calls.get', { id }),
    start: (leadId: Id, scriptId?: Id | null) =>
      callCore('calls.start', { lead_id: leadId, script_id: opt(scriptId) }),
    say: (id: Id, stepId: string) => callCore('calls.say', { id, step_id: stepId }),
    objection: (id: Id, objectionId: string) =>
      callCore('calls.objection', { id, objection_id: objectionId }),
    finish: (id: Id, result: CallResult) => callCore('calls.finish', { ...result, id }),
    cancel: (id: Id) => callCore('calls.cancel', { id }),
  },
  scripts: {
    list: () => callCore('scripts.list', {}),
    get: (id: Id) => callCore('scripts.get', { id }),
    save: (script: ScriptInput) => callCore('scripts.save', { script }),
    remove: (id: Id) => callCore('scripts.delete', { id }),
    forLead: (leadId: Id, scriptId?: Id | null) =>
      callCore('scripts.for_lead', { lead_id: leadId, script_id: opt(scriptId) }),
  },
  templates: {
    list: (query: OpArgs['templates.list'] = {}) => callCore('templates.list', query),
    save: (template: TemplateInput) => callCore('templates.save', { template }),
    remove: (id: Id) => callCore('templates.delete', { id }),
    render: (request: RenderRequest) => callCore('templates.render', request),
  },
  messages: {
    conversations: (query: OpArgs['messages.conversations'] = {}) => callCore('messages.conversations', query),
    thread: (leadId: Id) => callCore('messages.thread', { lead_id: leadId }),
    send: (message: MessageInput) => callCore('messages.send', message),
    outbox: (query: OpArgs['messages.outbox'] = {}) => callCore('messages.outbox', query),
    stats: (days = 30) => callCore('messages.stats', { days }),
  },
  automations: {
    list: () => callCore('automations.list', {}),
    save: (automation: AutomationInput) => callCore('automations.save', { automation }),
    toggle: (id: Id, enabled: boolean) => callCore('automations.toggle', { id, enabled }),
    remove: (id: Id) => callCore('automations.delete', { id }),
    runs: (query: OpArgs['automations.runs'] = {}) => callCore('automations.runs', query),
    test: (id: Id, leadId: Id) => callCore('automations.test', { id, lead_id: leadId }),
  },
  campaigns: {
    list: () => callCore('campaigns.list', {}),
    get: (id: Id) => callCore('campaigns.get', { id }),
    save: (campaign: CampaignInput) => callCore('campaigns.save', { campaign }),
    preview: (segment: Segment, channel: string) => callCore('campaigns.preview', { segment, channel }),
    send: (id: Id) => callCore('campaigns.send', { id }),
    cancel: (id: Id) => callCore('campaigns.cancel', { id }),
    remove: (id: Id) => callCore('campaigns.delete', { id }),
  },
  ai: {
    status: () => callCore('ai.status', {}),
    lead: (leadId: Id) => callCore('ai.lead', { lead_id: leadId }),
    draft: (request: DraftRequest) => callCore('ai.draft', request),
    team: (days = 30) => callCore('ai.team', { days }),
    agent: (userId: Id, days = 30) => callCore('ai.agent', { user_id: userId, days }),
    insights: () => callCore('ai.insights', {}),
    conversations: () => callCore('ai.conversations', {}),
    conversation: (id: Id) => callCore('ai.conversation', { id }),
    ask: (text: string, conversationId?: Id | null) =>
      callCore('ai.ask', { text, conversation_id: opt(conversationId) }),
    removeConversation: (id: Id) => callCore('ai.delete_conversation', { id }),
  },
  reports: {
    overview: (days = 30, ownerId?: Id | null) =>
      callCore('reports.overview', { days, owner_id: opt(ownerId) }),
    today: () => callCore('reports.today', {}),
  },
  pulse: {
    since: (seq: number) => callCore('events.since', { seq }),
    notices: () => callCore('notices.list', {}),
    readNotices: (id?: Id | null) => callCore('notices.read', { id: opt(id) }),
  },
  settings: {
    get: () => callCore('settings.get', {}),
    set: (patch: SettingsPatch) => callCore('settings.set', { patch }),
    resetDemo: () => callCore('demo.reset', {}),
    pulse: (kind: OpArgs['demo.pulse']['kind']) => callCore('demo.pulse', { kind }),
  },
  workspace: {
    status: (lang?: string) => callCore('workspace.status', lang ? { lang } : {}),
    startSample: () => callCore('workspace.start_sample', {}),
    linkCentre: (
      url: string,
      username: string,
      password: string,
      newPassword?: string,
    ) =>
      callCore(
        'workspace.link_centre',
        newPassword ? { url, username, password, new_password: newPassword } : { url, username, password },
      ),
    unlink: () => callCore('workspace.unlink', {}),
    syncNow: () => callCore('workspace.sync_now', {}),
  },
  recordings: {
    list: (query: OpArgs['recordings.list'] = {}) => callCore('recordings.list', query),
    upload: (callId: Id, path: string, durationSec: number) =>
      callCore('recordings.upload', { call_id: callId, path, duration_sec: durationSec }),
    uploadData: uploadRecordingData,
  },
  files: {
    save: (name: string, dataBase64: string) =>
      callCore('files.save', { name, data_base64: dataBase64 }),
  },
  centre: {
    status: () => callCore('centre.status', {}),
    connect: (url: string, username: string, password: string) =>
      callCore('centre.connect', { url, username, password }),
    disconnect: () => callCore('centre.disconnect', {}),
    importLeads: () => callCore('centre.import_leads', {}),
  },
}

export type Api = typeof api
