import { describe, expect, it } from 'vitest'
import en from '../../i18n/bundles/en/automations.json'
import common from '../../i18n/bundles/en/common.json'
import { formatMessage } from '../../i18n/message'
import type { Template } from '../../api'
import { problems, recipeByKey, recipeTemplate, recipeToAutomation, stepSummary, triggerWords, waitWords, type AutomationForm, type Words } from './words'
import { aTemplate } from '../../test/records'

const texts: Record<string, string> = { ...common, ...en }
const t = (key: string, args?: Record<string, unknown>, count?: number) => (key in texts ? formatMessage('en', texts[key], args, count) : key)
const tpl = (id: number, channel: string, name: string, category: string): Template => aTemplate({ id, channel, name, category, body: '' })
const stages: Record<string, string> = { new: 'New', trial: 'Trial lesson', lost: 'Lost' }
const words = (templates: Template[] = [], stageKeys = stages): Words => ({
  t,
  stage: (k) => (k && stageKeys[k] ? { name: stageKeys[k] } : undefined),
  source: (k) => (k === 'instagram' ? 'Instagram' : undefined),
  templates,
})

describe('wait words', () => {
  it.each([
    [0, ''],
    [-5, ''],
    [1, '1 min'],
    [59.6, '1 hour'],
    [60, '1 hour'],
    [90, '1 hour 30 min'],
    [150, '2 hours 30 min'],
    [1440, '1 day'],
    [2200, '2 days'],
    [43200, '30 days'],
  ])('%d minutes read %j', (n, text) => expect(waitWords(n, t)).toBe(text))
})

describe('trigger words', () => {
  it.each([
    [{ type: 'lead_created', source_key: 'instagram' }, 'When a lead comes from Instagram'],
    [{ type: 'lead_created', source_key: 'gone' }, 'When a lead is created'],
    [{ type: 'stage_changed', stage_key: 'trial' }, 'When a lead moves to Trial lesson'],
    [{ type: 'stage_changed', stage_key: 'removed' }, 'When a lead moves to a stage'],
    [{ type: 'no_reply' }, 'When there is no reply for 3 days'],
    [{ type: 'no_reply', hours: 48 }, 'When there is no reply for 2 days'],
    [{ type: 'inactive', days: 7 }, 'When a lead is silent for 7 days'],
    [{ type: 'trial_reminder', hours: 2 }, '2 hours before a trial lesson'],
    [{ type: 'something' }, 'When something happens'],
  ])('%j reads %j', (trigger, text) => expect(triggerWords(trigger, words())).toBe(text))
})

describe('steps', () => {
  it('names a message by its template, or by its channel when the template is gone', () => {
    const w = words([tpl(4, 'sms', 'Missed call SMS', 'follow_up')])
    expect(stepSummary({ type: 'send_message', channel: 'sms', template_id: 4 }, w)).toBe('Missed call SMS')
    expect(stepSummary({ type: 'send_message', channel: 'sms', template_id: 9 }, w)).toBe('SMS')
    expect(stepSummary({ type: 'assign_owner', strategy: 'least_busy' }, w)).toBe('Least busy')
    expect(stepSummary({ type: 'add_tag', tag: ' ' }, w)).toBe('Add a tag')
  })

  it('lists every problem once, in the order met', () => {
    const form: AutomationForm = {
      name: ' ',
      description: '',
      enabled: true,
      trigger: { type: 'stage_changed', stage_key: null },
      actions: [{ type: 'send_message', template_id: 0 }, { type: 'move_stage', stage_key: '' }, { type: 'send_message' }, { type: 'add_tag', tag: '' }],
    }
    expect(problems(form)).toEqual(['crm.automations.need.name', 'crm.automations.need.stage', 'crm.automations.need.template', 'crm.automations.need.tag'])
    expect(problems({ ...form, name: 'x', trigger: { type: 'missed_call' }, actions: [] })).toEqual(['crm.automations.need.step'])
  })
})

describe('recipes', () => {
  const templates = [
    tpl(1, 'sms', 'Welcome SMS', 'welcome'),
    tpl(2, 'sms', 'Reminder', 'follow_up'),
    tpl(3, 'sms', 'After a missed call', 'follow_up'),
    tpl(5, 'app', 'Trial invitation', 'trial'),
  ]

  it('fills the missed-call recipe with its SMS and its call task', () => {
    const form = recipeToAutomation(recipeByKey('missed')!, words(templates))
    expect(form).toMatchObject({ name: 'Missed call follow-up', enabled: true, trigger: { type: 'missed_call' } })
    expect(form.actions).toEqual([
      { type: 'send_message', channel: 'sms', template_id: 3, delay_minutes: 2 },
      { type: 'create_task', title: 'Call back after the missed call', kind: 'call', due_in_hours: 2 },
    ])
  })

  it('leaves out a message whose channel has no template and a stage the workspace lacks', () => {
    const form = recipeToAutomation(recipeByKey('trial')!, words([tpl(5, 'app', 'Trial invitation', 'trial')], { new: 'New' }))
    expect(form.trigger).toEqual({ type: 'stage_changed', stage_key: null })
    expect(form.actions.map((a) => a.type)).toEqual(['send_message', 'create_task'])
    expect(problems(form)).toEqual(['crm.automations.need.stage'])
  })

  it.each([
    ['category and word', ['follow_up'], ['missed'], 3],
    ['a word alone', ['win_back'], ['welcome'], 1],
    ['a category alone', ['follow_up'], ['nudge'], 2],
    ['the first of the channel', ['trial'], ['nothing'], 1],
  ])('picks a template by %s', (_, categories, wanted, id) => {
    expect(recipeTemplate(templates, 'sms', categories, wanted)?.id).toBe(id)
  })
})
