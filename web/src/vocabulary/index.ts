// How the desk's small vocabularies look everywhere: the label key, the icon and the
// tone of each channel, call outcome, timeline kind, follow-up kind and temperature.

import type { Component } from 'vue'
import {
  IcAi, IcBell, IcBolt, IcCall, IcCalendarMark, IcChat, IcCheck, IcClock, IcClose, IcDanger, IcDevices,
  IcFire, IcFlag, IcHistory, IcLead, IcLetter, IcNotes, IcRefresh, IcRoute, IcStudentHand, IcTask,
  IcUserCheck, IcWallet,
} from '@orrinvale/kit'

import type { Tone } from '@orrinvale/kit'

// The tone rules are the kit's own, so a badge and a screen never disagree.
export type { Tone } from '@orrinvale/kit'
export { gradeTone, scoreTone, toneColor, toneSoftColor } from '@orrinvale/kit'

export interface VocabEntry {
  label: string
  icon: Component
  tone: Tone
}

export const CHANNEL_META = {
  app: { label: 'crm.common.channel.app', icon: IcDevices, tone: 'primary' },
  sms: { label: 'crm.common.channel.sms', icon: IcChat, tone: 'success' },
  email: { label: 'crm.common.channel.email', icon: IcLetter, tone: 'warning' },
  call: { label: 'crm.common.channel.call', icon: IcCall, tone: 'neutral' },
} as const satisfies Record<string, VocabEntry>

export type Channel = keyof typeof CHANNEL_META
export const MESSAGE_CHANNELS = ['app', 'sms', 'email'] as const

export const OUTCOME_META = {
  interested: { label: 'crm.common.outcome.interested', icon: IcCheck, tone: 'success' },
  trial_booked: { label: 'crm.common.outcome.trial_booked', icon: IcCalendarMark, tone: 'success' },
  enrolled: { label: 'crm.common.outcome.enrolled', icon: IcUserCheck, tone: 'success' },
  callback: { label: 'crm.common.outcome.callback', icon: IcClock, tone: 'warning' },
  no_answer: { label: 'crm.common.outcome.no_answer', icon: IcRefresh, tone: 'neutral' },
  busy: { label: 'crm.common.outcome.busy', icon: IcBell, tone: 'neutral' },
  not_interested: { label: 'crm.common.outcome.not_interested', icon: IcClose, tone: 'danger' },
  wrong_number: { label: 'crm.common.outcome.wrong_number', icon: IcDanger, tone: 'danger' },
} as const satisfies Record<string, VocabEntry>

export type Outcome = keyof typeof OUTCOME_META
export const OUTCOME_ORDER = Object.keys(OUTCOME_META) as Outcome[]
export const ANSWERED_OUTCOMES: readonly Outcome[] = ['interested', 'trial_booked', 'enrolled', 'callback', 'not_interested']

export const ACTIVITY_META = {
  created: { icon: IcLead, tone: 'primary' },
  call: { icon: IcCall, tone: 'neutral' },
  sms: { icon: IcChat, tone: 'success' },
  email: { icon: IcLetter, tone: 'warning' },
  app: { icon: IcDevices, tone: 'primary' },
  note: { icon: IcNotes, tone: 'neutral' },
  stage: { icon: IcRoute, tone: 'primary' },
  owner: { icon: IcUserCheck, tone: 'neutral' },
  task: { icon: IcTask, tone: 'neutral' },
  visit: { icon: IcStudentHand, tone: 'success' },
  automation: { icon: IcBolt, tone: 'warning' },
  ai: { icon: IcAi, tone: 'primary' },
  system: { icon: IcHistory, tone: 'neutral' },
} as const satisfies Record<string, Omit<VocabEntry, 'label'>>

export const TASK_KIND_META = {
  call: { label: 'crm.common.task.call', icon: IcCall, tone: 'primary' },
  follow_up: { label: 'crm.common.task.follow_up', icon: IcRefresh, tone: 'neutral' },
  trial: { label: 'crm.common.task.trial', icon: IcCalendarMark, tone: 'success' },
  meeting: { label: 'crm.common.task.meeting', icon: IcStudentHand, tone: 'neutral' },
  payment: { label: 'crm.common.task.payment', icon: IcWallet, tone: 'warning' },
  other: { label: 'crm.common.task.other', icon: IcFlag, tone: 'neutral' },
} as const satisfies Record<string, VocabEntry>

export type TaskKind = keyof typeof TASK_KIND_META
export const TASK_KIND_ORDER = Object.keys(TASK_KIND_META) as TaskKind[]

export const TEMPERATURE_META = {
  hot: { label: 'crm.common.temperature.hot', icon: IcFire, tone: 'danger' },
  warm: { label: 'crm.common.temperature.warm', icon: IcFire, tone: 'warning' },
  cold: { label: 'crm.common.temperature.cold', icon: IcFire, tone: 'neutral' },
} as const satisfies Record<string, VocabEntry>

