// The automation screens' shared vocabulary: what starts an automation and what it does,
// the sentences they read as, the six recipes, and the check that an automation is complete.

import type { Component } from 'vue'
import {
  IcAlarm, IcBell, IcCalendarMark, IcCall, IcChat, IcClock, IcHeart, IcHourglass, IcLead, IcRefresh, IcRoute, IcTag, IcTask,
  IcUserCheck, IcStopwatch, IcStudent,
} from '@orrinvale/kit'
import type { AutomationStep, AutomationTrigger, Template } from '../../api'

export type Translate = (key: string, args?: Record<string, unknown>, count?: number) => string

export const TRIGGER_TYPES = ['lead_created', 'stage_changed', 'missed_call', 'no_reply', 'inactive', 'task_overdue', 'trial_reminder'] as const
export type TriggerType = (typeof TRIGGER_TYPES)[number]
export const STEP_TYPES = ['send_message', 'create_task', 'assign_owner', 'move_stage', 'add_tag', 'notify'] as const
export type StepType = (typeof STEP_TYPES)[number]

export const TRIGGER_ICONS: Record<TriggerType, Component> = {
  lead_created: IcLead,
  stage_changed: IcRoute,
  missed_call: IcCall,
  no_reply: IcChat,
  inactive: IcHourglass,
  task_overdue: IcAlarm,
  trial_reminder: IcCalendarMark,
}
export const STEP_ICONS: Record<StepType, Component> = {
  send_message: IcChat,
  create_task: IcTask,
  assign_owner: IcUserCheck,
  move_stage: IcRoute,
  add_tag: IcTag,
  notify: IcBell,
}
export const triggerIcon = (type: string): Component => TRIGGER_ICONS[type as TriggerType] ?? IcClock
export const stepIcon = (type: string): Component => STEP_ICONS[type as StepType] ?? IcClock

/** What starts an automation, and one of its steps, as the core keeps them. */
export type Trigger = AutomationTrigger
export type Step = AutomationStep

export interface AutomationForm {
  name: string
  description: string
  enabled: boolean
  trigger: Trigger
  actions: Step[]
}

/** What the sentences need of the workspace. */
export interface Words {
  t: Translate
  stage: (key: string | null | undefined) => { name: string; color?: string | null } | undefined
  source: (key: string | null | undefined) => string | undefined
  templates: readonly Template[]
}

const num = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback)

export function waitWords(minutes: number, t: Translate): string {
  const n = Math.max(0, Math.round(num(minutes, 0)))
  if (n === 0) return ''
  if (n < 60) return t('crm.automations.wait.minutes', { n })
  if (n < 1440) {
    const h = Math.floor(n / 60)
    const m = n % 60
    const hours = t('crm.automations.wait.hours', { n: h }, h)
    return m ? `${hours} ${t('crm.automations.wait.minutes', { n: m })}` : hours
  }
  const d = Math.round(n / 1440)
  return t('crm.automations.wait.days', { n: d }, d)
}

export function triggerWords(trigger: Trigger | null | undefined, w: Words): string {
  const t = w.t
  switch (trigger?.type) {
    case 'lead_created': {
      const source = trigger.source_key ? w.source(trigger.source_key) : undefined
      return source ? t('crm.automations.when.leadFrom', { source }) : t('crm.automations.when.lead')
    }
    case 'stage_changed': {
      const stage = w.stage(trigger.stage_key)
      return stage ? t('crm.automations.when.stage', { stage: stage.name }) : t('crm.automations.when.anyStage')
    }
    case 'missed_call':
      return t('crm.automations.when.missed')
    case 'no_reply':
      return t('crm.automations.when.noReply', { time: waitWords(num(trigger.hours, 72) * 60, t) })
    case 'inactive':
      return t('crm.automations.when.inactive', { time: waitWords(num(trigger.days, 14) * 1440, t) })
    case 'task_overdue':
      return t('crm.automations.when.overdue')
    case 'trial_reminder':
      return t('crm.automations.when.trial', { time: waitWords(num(trigger.hours, 24) * 60, t) })
  }
  return t('crm.automations.when.unknown')
}

const CHANNEL_LABELS: Record<string, string> = { app: 'crm.common.channel.app', sms: 'crm.common.channel.sms', email: 'crm.common.channel.email' }
export const channelLabel = (c: string | undefined, t: Translate) => t(CHANNEL_LABELS[c ?? 'app'] ?? CHANNEL_LABELS.app)

export function stepSummary(step: Step, w: Words): string {
  const t = w.t
  const filled = (v: unknown) => (typeof v === 'string' && v.trim() !== '' ? v : '')
  switch (step.type) {
    case 'send_message':
      return w.templates.find((x) => x.id === step.template_id)?.name ?? channelLabel(step.channel, t)
    case 'create_task':
      return filled(step.title) || t('crm.automations.step.create_task')
    case 'assign_owner':
      return t(step.strategy === 'least_busy' ? 'crm.automations.assign.least_busy' : 'crm.automations.assign.round_robin')
    case 'move_stage':
      return w.stage(step.stage_key)?.name ?? t('crm.automations.step.move_stage')
    case 'add_tag':
      return filled(step.tag) || t('crm.automations.step.add_tag')
    case 'notify':
      return filled(step.text) || t('crm.automations.step.notify')
  }
  return ''
}

export function newStep(type: StepType, templates: readonly Template[], stages: readonly { key: string }[]): Step {
  switch (type) {
    case 'send_message': {
      const first = templates.find((x) => x.channel === 'app') ?? templates[0]
      return { type, channel: first?.channel ?? 'app', template_id: first?.id ?? 0, delay_minutes: 0 }
    }
    case 'create_task':
      return { type, title: '', kind: 'call', due_in_hours: 2 }
    case 'assign_owner':
      return { type, strategy: 'round_robin' }
    case 'move_stage':
      return { type, stage_key: (stages.find((s) => s.key === 'contacted') ?? stages[0])?.key ?? '' }
    case 'add_tag':
      return { type, tag: '' }
    case 'notify':
      return { type, text: '' }
  }
}

/** What stops the automation from being saved, each problem once, in the order met. */
export function problems(form: AutomationForm): string[] {
  const out: string[] = []
  const add = (key: string) => {
    if (!out.includes(key)) out.push(key)
  }
  const blank = (v: unknown) => typeof v !== 'string' || v.trim() === ''
  if (blank(form.name)) add('crm.automations.need.name')
  if (form.trigger.type === 'stage_changed' && !form.trigger.stage_key) add('crm.automations.need.stage')
  if (form.actions.length === 0) add('crm.automations.need.step')
  for (const s of form.actions) {
    if (s.type === 'send_message' && !s.template_id) add('crm.automations.need.template')
    if (s.type === 'create_task' && blank(s.title)) add('crm.automations.need.taskTitle')
    if (s.type === 'move_stage' && !s.stage_key) add('crm.automations.need.stage')
    if (s.type === 'add_tag' && blank(s.tag)) add('crm.automations.need.tag')
    if (s.type === 'notify' && blank(s.text)) add('crm.automations.need.text')
  }
  return out
}

// --- Recipes.

type RecipeStep =
  | { kind: 'assign' }
  | { kind: 'message'; channel: 'app' | 'sms' | 'email'; categories: string[]; words: string[]; delay: number }
  | { kind: 'task'; title: string; taskKind: string; hours: number }
  | { kind: 'tag'; tag: string }

export interface Recipe {
  key: string
  icon: Component
  trigger: Trigger
  steps: RecipeStep[]
}

export const RECIPES: readonly Recipe[] = [
  {
    key: 'speed',
    icon: IcStopwatch,
    trigger: { type: 'lead_created' },
    steps: [
      { kind: 'assign' },
      { kind: 'message', channel: 'app', categories: ['welcome'], words: ['welcome'], delay: 0 },
      { kind: 'message', channel: 'sms', categories: ['welcome'], words: ['welcome'], delay: 1 },
      { kind: 'task', title: 'crm.automations.recipe.speed.task', taskKind: 'call', hours: 0 },
    ],
  },
  {
    key: 'missed',
    icon: IcCall,
    trigger: { type: 'missed_call' },
    steps: [
      { kind: 'message', channel: 'sms', categories: ['follow_up'], words: ['missed'], delay: 2 },
      { kind: 'task', title: 'crm.automations.recipe.missed.task', taskKind: 'call', hours: 2 },
    ],
  },
  {
    key: 'trial',
    icon: IcCalendarMark,
    trigger: { type: 'stage_changed', stage_key: 'trial' },
    steps: [
      { kind: 'message', channel: 'app', categories: ['trial'], words: ['trial', 'invit'], delay: 0 },
      { kind: 'message', channel: 'sms', categories: ['reminder', 'trial'], words: ['remind'], delay: 60 },
      { kind: 'task', title: 'crm.automations.recipe.trial.task', taskKind: 'trial', hours: 24 },
    ],
  },
  {
    key: 'nudge',
    icon: IcRefresh,
    trigger: { type: 'no_reply', hours: 72 },
    steps: [
      { kind: 'message', channel: 'sms', categories: ['follow_up'], words: ['nudge', 'reply', 'follow'], delay: 0 },
      { kind: 'task', title: 'crm.automations.recipe.nudge.task', taskKind: 'follow_up', hours: 4 },
    ],
  },
  {
    key: 'family',
    icon: IcStudent,
    trigger: { type: 'stage_changed', stage_key: 'enrolled' },
    steps: [
      { kind: 'message', channel: 'app', categories: ['welcome'], words: ['family', 'enrol'], delay: 0 },
      { kind: 'message', channel: 'email', categories: ['other', 'welcome'], words: ['confirm', 'enrol'], delay: 0 },
      { kind: 'tag', tag: 'student' },
    ],
  },
  {
    key: 'winback',
    icon: IcHeart,
    trigger: { type: 'stage_changed', stage_key: 'lost' },
    steps: [{ kind: 'message', channel: 'sms', categories: ['win_back'], words: ['win', 'back', 'miss'], delay: 43200 }],
  },
]

export const recipeByKey = (key: unknown): Recipe | undefined => RECIPES.find((r) => r.key === key)

/** The template a recipe's message starts from, among those of its channel. */
export function recipeTemplate(templates: readonly Template[], channel: string, categories: string[], words: string[]): Template | undefined {
  const mine = templates.filter((x) => x.channel === channel)
  const named = (x: Template) => words.some((w) => x.name.toLowerCase().includes(w))
  const filed = (x: Template) => categories.includes(x.category ?? '')
  return mine.find((x) => filed(x) && named(x)) ?? mine.find(named) ?? mine.find(filed) ?? mine[0]
}

export function recipeToAutomation(recipe: Recipe, w: Words): AutomationForm {
  const t = w.t
  const trigger: Trigger = { ...recipe.trigger }
  if (trigger.type === 'stage_changed' && !w.stage(trigger.stage_key)) trigger.stage_key = null
  const actions: Step[] = []
  for (const s of recipe.steps) {
    if (s.kind === 'assign') actions.push({ type: 'assign_owner', strategy: 'round_robin' })
    else if (s.kind === 'tag') actions.push({ type: 'add_tag', tag: s.tag })
    else if (s.kind === 'task') actions.push({ type: 'create_task', title: t(s.title), kind: s.taskKind, due_in_hours: s.hours })
    else {
      const tpl = recipeTemplate(w.templates, s.channel, s.categories, s.words)
      if (tpl) actions.push({ type: 'send_message', channel: s.channel, template_id: tpl.id, delay_minutes: s.delay })
    }
  }
  return {
    name: t(`crm.automations.recipe.${recipe.key}.name`),
    description: t(`crm.automations.recipe.${recipe.key}.text`),
    enabled: true,
    trigger,
    actions,
  }
}
