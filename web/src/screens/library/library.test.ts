// The library's rules: placeholders and the preview family, SMS parts, the template
// search and payload, and the script editor's working copy.
import { describe, expect, it } from 'vitest'
import { insertPlaceholder, sampleFamily } from './placeholders'
import { fillPlaceholders, splitPlaceholders } from '../shared/stepKinds'
import {
  itemId, moveItem, newScriptForm, removeStep, scriptForm, scriptPayload, scriptProblem, snapshotOf, successTone,
  type ScriptStep,
} from './scriptForm'
import { channelCounts, duplicateForm, matchesTemplate, newTemplateForm, templateForm, templatePayload } from './templates'
import type { Script } from '../../api'
import { aTemplate } from '../../test/records'

describe('placeholders', () => {
  const values = { name: 'Malika', course: 'IELTS' }

  it('fills known keys, with blanks inside the braces too, and leaves the others as written', () => {
    expect(fillPlaceholders('Hi {{name}}, {{ course }} · {{manager}} · {{Name}}', values)).toBe('Hi Malika, IELTS · {{manager}} · {{Name}}')
  })

  it('splits a text into plain and placeholder runs', () => {
    expect(splitPlaceholders('{{name}}, see {{ course }}!')).toEqual([
      { text: '{{name}}', key: 'name' },
      { text: ', see ' },
      { text: '{{ course }}', key: 'course' },
      { text: '!' },
    ])
    expect(splitPlaceholders('')).toEqual([])
  })

  it.each([
    ['over the selection', { start: 6, end: 11 }, 'Hello {{student}}!', 17],
    ['at the cursor', { start: 5, end: 5 }, 'Hello{{student}} there!', 16],
    ['at the end when the field never had a cursor', null, 'Hello there!{{student}}', 23],
  ])('inserts %s and puts the cursor after it', (_, selection, text, cursor) => {
    expect(insertPlaceholder('Hello there!', 'student', selection)).toEqual({ text, cursor })
  })

  it('takes the second course, the centre and the first word of the manager; falls back when they are missing', () => {
    const money = (v: number) => `${v} so'm`
    const full = sampleFamily({
      courses: [{ name: 'General English', price: 550000 }, { name: 'IELTS Prep', price: 900000 }],
      centreName: 'Kelvara',
      branch: 'Chilonzor',
      userName: 'Lola  Namunova',
      money,
    })
    expect(full).toMatchObject({ course: 'IELTS Prep', price: "900000 so'm", centre: 'Kelvara', branch: 'Chilonzor', manager: 'Lola' })
    const one = sampleFamily({ courses: [{ name: 'Maths', price: 400000 }], centreName: '', branch: null, userName: null, money })
    expect(one).toMatchObject({ course: 'Maths', centre: 'Orrinvale', manager: '' })
    expect(one).not.toHaveProperty('branch')
    expect(sampleFamily({ courses: [], centreName: '', branch: '', userName: 'A', money })).toMatchObject({
      course: 'IELTS Foundation',
      price: "750000 so'm",
    })
  })
})

describe('templates', () => {
  const list = [
    aTemplate({ id: 1, channel: 'app', name: 'Welcome', subject: 'Hello', body: 'Hi {{name}}' }),
    aTemplate({ id: 2, channel: 'email', name: 'Prep', subject: 'Your IELTS course', body: 'Dear parent' }),
    aTemplate({ id: 3, channel: 'sms', name: 'Reminder', subject: null, body: 'Tomorrow at 10' }),
  ]

  it('searches name, subject and body in any letter case, within the chosen channel', () => {
    const ids = (filter: Parameters<typeof matchesTemplate>[1], q: string) => list.filter((x) => matchesTemplate(x, filter, q)).map((x) => x.id)
    expect(ids('all', 'ielts')).toEqual([2])
    expect(ids('all', '  TOMORROW ')).toEqual([3])
    expect(ids('all', '')).toEqual([1, 2, 3])
    expect(ids('app', 'ielts')).toEqual([])
    expect(channelCounts(list)).toEqual({ all: 3, app: 1, sms: 1, email: 1 })
  })

  it('starts a new template on the filtered channel, or the app', () => {
    expect(newTemplateForm('sms').channel).toBe('sms')
    expect(newTemplateForm('all')).toMatchObject({ id: null, channel: 'app', category: 'other', language: 'en' })
  })

  it('sends trimmed texts, no subject for SMS or when blank, and the id only when editing', () => {
    const form = templateForm(aTemplate({ id: 7, channel: 'email', name: ' Offer ', subject: ' Spring ', body: ' Text ', category: 'promo', language: 'ru' }))
    expect(templatePayload(form)).toEqual({ id: 7, name: 'Offer', channel: 'email', category: 'promo', language: 'ru', subject: 'Spring', body: 'Text' })
    expect(templatePayload({ ...form, channel: 'sms' }).subject).toBeNull()
    expect(templatePayload({ ...form, subject: '   ' }).subject).toBeNull()
    const copy = duplicateForm(form, 'Offer (copy)')
    expect(templatePayload(copy)).not.toHaveProperty('id')
    expect(copy.name).toBe('Offer (copy)')
  })
})

describe('script form', () => {
  const step = (say: string, id = say): ScriptStep => ({ id, title: '', kind: 'say', say, tip: null, expects: null, client_says: null })

  it('makes ids from a prefix, the time and a counter in base 36', () => {
    const a = itemId('s', 36 ** 3)
    const b = itemId('s', 36 ** 3)
    expect(a.startsWith('s1000')).toBe(true)
    expect(a).not.toBe(b)
  })

  it('moves a step with its neighbour and keeps it selected; not past the ends', () => {
    const steps = [step('a'), step('b'), step('c')]
    expect(moveItem(steps, 1, -1)).toBe(0)
    expect(steps.map((s) => s.say)).toEqual(['b', 'a', 'c'])
    expect(moveItem(steps, 0, -1)).toBe(0)
    expect(moveItem(steps, 2, 1)).toBe(2)
    expect(steps.map((s) => s.say)).toEqual(['b', 'a', 'c'])
  })

  it.each([
    ['the selected last step: the new last is selected', 2, 2, 1],
    ['a step before the selected one: the selection follows it', 0, 2, 1],
    ['a step after the selected one: the selection stays', 2, 0, 0],
  ])('removes %s', (_, index, selected, after) => {
    const steps = [step('a'), step('b'), step('c')]
    expect(removeStep(steps, index, selected)).toBe(after)
    expect(steps).toHaveLength(2)
  })

  it('never removes the only step', () => {
    const steps = [step('a')]
    expect(removeStep(steps, 0, 0)).toBe(0)
    expect(steps).toHaveLength(1)
  })

  it('refuses a blank name first, then a script with no spoken line', () => {
    const form = newScriptForm()
    expect(scriptProblem(form)).toBe('name')
    form.name = 'First call'
    form.steps[0].say = '   '
    expect(scriptProblem(form)).toBe('line')
    form.steps.push(step('Hello'))
    expect(scriptProblem(form)).toBeNull()
  })

  it('sends trimmed lines, blank tips as null, and drops only the objections with neither trigger nor answer', () => {
    const form = newScriptForm()
    form.name = ' First call '
    form.steps = [{ ...step(' Hello {{name}} ', 's1'), title: ' Greeting ', tip: '  ', expects: ' age ', client_says: '' }]
    form.objections = [
      { id: 'o1', trigger: ' ', reply: ' ', tip: null },
      { id: 'o2', trigger: '', reply: ' We have evening groups ', tip: ' ' },
    ]
    const sent = scriptPayload(form)
    expect(sent).not.toHaveProperty('id')
    expect(sent.name).toBe('First call')
    expect(sent.steps).toEqual([{ id: 's1', title: 'Greeting', kind: 'say', say: 'Hello {{name}}', tip: null, expects: 'age', client_says: null }])
    expect(sent.objections).toEqual([{ id: 'o2', trigger: '', reply: 'We have evening groups', tip: null }])
    expect(scriptPayload({ ...form, id: 4 }).id).toBe(4)
  })

  it('reads a stored script so that an untouched form is not changed, keeping unknown keys of its items', () => {
    const stored = {
      id: 3, name: 'Win-back', purpose: 'win_back', description: '', language: 'uz', active: false,
      steps: [{ id: 's1', title: 'Hi', kind: 'ask', say: 'Hello', tip: '', expects: null, extra: 1 }],
      objections: [{ id: 'o1', trigger: 'Far', reply: 'Bus', tip: null }],
    }
    const form = scriptForm(stored as unknown as Script)
    expect(form.steps[0]).toMatchObject({ tip: null, client_says: null, extra: 1 })
    expect(form.active).toBe(false)
    expect(snapshotOf(scriptForm(stored as unknown as Script))).toBe(snapshotOf(form))
  })

  it.each([
    [0, 0, 'neutral'],
    [4, 50, 'success'],
    [4, 49, 'warning'],
    [4, 30, 'warning'],
    [4, 29, 'danger'],
  ])('tones %i calls at %i%% as %s', (usage, rate, tone) => {
    expect(successTone(usage, rate)).toBe(tone)
  })
})
