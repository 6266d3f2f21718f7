import { describe, expect, it } from 'vitest'
import { canSend, defaultIntent, needsRender, openingChoice, sendArgs } from './composer'
import { blankLead, checkLead, leadRecord, leadToForm } from './leadForm'
import { leadIdFromQuery } from './overlays'
import { addTag, callMoment, dayHeading, groupByDay, rubricTone, stageAge, stepStates } from './panel'
import { channelReach, drawerReach, pickChannel } from './reach'

const reachable = { phone: '+998901234567', email: 'a@b.uz', app_installed: true, consent_sms: true, consent_email: true, do_not_contact: false }

describe('reach', () => {
  it('blocks every button and channel of a do-not-contact lead, the app included', () => {
    const dnc = { ...reachable, do_not_contact: true }
    expect(drawerReach(dnc)).toEqual({ call: 'doNotContact', app: 'doNotContact', sms: 'doNotContact', email: 'doNotContact' })
    expect(['app', 'sms', 'email'].map((c) => channelReach(dnc, c as 'app'))).toEqual(['doNotContact', 'doNotContact', 'doNotContact'])
    expect(pickChannel(dnc, 'app')).toBeNull()
  })

  it.each([
    [{ phone: '' }, { call: 'noPhone', sms: 'noPhone' }, { sms: 'noPhone' }],
    [{ consent_sms: false }, { call: null, sms: 'noConsentSms' }, { sms: 'noSmsConsent' }],
    [{ app_installed: false }, { app: 'noApp' }, { app: 'noApp' }],
    [{ email: null, consent_email: false }, { email: 'noEmail' }, { email: 'noEmail' }],
    [{ consent_email: false }, { email: 'noConsentEmail' }, { email: 'noEmailConsent' }],
  ])('a lead with %j: drawer %j, composer %j', (change, drawer, composer) => {
    const lead = { ...reachable, ...change }
    expect(drawerReach(lead)).toMatchObject(drawer)
    for (const [c, why] of Object.entries(composer)) expect(channelReach(lead, c as 'sms')).toBe(why)
  })

  it('keeps a reachable wanted channel, else takes the first reachable of app, SMS, e-mail', () => {
    expect(pickChannel(reachable, 'email')).toBe('email')
    expect(pickChannel({ ...reachable, consent_sms: false }, 'sms')).toBe('app')
    expect(pickChannel({ ...reachable, app_installed: false, consent_sms: false }, 'sms')).toBe('email')
    expect(pickChannel(null, 'sms')).toBeNull()
    expect(channelReach(null, 'sms')).toBe('noLead')
  })
})

describe('composer rules', () => {
  it.each([
    [{ unread: 2, stage_key: 'new' }, 'reply'],
    [{ stage_key: 'new' }, 'welcome'],
    [{ stage_key: 'qualified' }, 'trial_invite'],
    [{ stage_key: 'trial' }, 'trial_invite'],
    [{ stage_key: 'negotiation' }, 'payment'],
    [{ stage_key: 'lost', stage_kind: 'lost' }, 'win_back'],
    [{ stage_key: 'contacted', stage_kind: 'open' }, 'follow_up'],
  ])('%j starts from %s', (lead, intent) => expect(defaultIntent(lead)).toBe(intent))

  it('sends only with a reachable channel, a body, and for e-mail a subject', () => {
    const d = { channel: 'email' as const, subject: '  ', body: 'Hello', templateId: null }
    expect(canSend(reachable, d)).toBe(false)
    expect(canSend(reachable, { ...d, subject: 'Trial' })).toBe(true)
    expect(canSend(reachable, { ...d, channel: 'sms', body: '   ' })).toBe(false)
    expect(canSend({ ...reachable, consent_sms: false }, { ...d, channel: 'sms' })).toBe(false)
    expect(canSend(null, { ...d, channel: 'app' })).toBe(false)
  })

  it('trims the texts and never sends a subject by SMS', () => {
    expect(sendArgs(7, { channel: 'sms', subject: 'x', body: ' Hi ', templateId: 3 })).toEqual({ lead_id: 7, channel: 'sms', subject: null, body: 'Hi', template_id: 3 })
    expect(sendArgs(7, { channel: 'app', subject: ' ', body: 'Hi', templateId: null }).subject).toBeNull()
    expect(sendArgs(7, { channel: 'app', subject: ' T ', body: 'Hi', templateId: null }).subject).toBe('T')
    expect(needsRender('', 'Salom {{ name }}')).toBe(true)
    expect(needsRender('{', '{x}')).toBe(false)
  })
})

describe('composer opening', () => {
  const emailTemplate = { id: 9, channel: 'email' }
  it('applies a template of the channel it opens on, and ignores it when another channel had to be chosen', () => {
    expect(openingChoice(reachable, null, emailTemplate)).toEqual({ channel: 'email', templateId: 9 })
    expect(openingChoice(reachable, 'email', emailTemplate)).toEqual({ channel: 'email', templateId: 9 })
    expect(openingChoice({ ...reachable, consent_email: false }, 'email', emailTemplate)).toEqual({ channel: 'app', templateId: null })
    expect(openingChoice(reachable, 'sms', emailTemplate)).toEqual({ channel: 'sms', templateId: null })
  })
  it('falls back from SMS without consent to the first reachable channel, and to none', () => {
    expect(openingChoice({ ...reachable, consent_sms: false }, 'sms', null)).toEqual({ channel: 'app', templateId: null })
    expect(openingChoice({ ...reachable, do_not_contact: true }, 'sms', null)).toEqual({ channel: null, templateId: null })
  })
})

describe('lead form', () => {
  it.each([
    [{ full_name: '  ', phone: '' }, { full_name: 'name', phone: 'phone' }],
    [{ full_name: 'Aziza', phone: '+99890123456' }, { phone: 'phoneShort' }],
    [{ full_name: 'Aziza', phone: '+9989012345678' }, { phone: 'phoneShort' }],
    [{ full_name: 'Aziza', phone: '+998901234567' }, {}],
  ])('%j is refused with %j', (change, errors) => expect(checkLead({ ...blankLead(), ...change })).toEqual(errors))

  it('sends trimmed texts, nulls for blanks, no learner for a student, and the owner only when asked', () => {
    const form = { ...blankLead('+998901234567', 4), full_name: ' Aziza Karimova ', email: '  ', school: ' No. 5 ', student_name: 'Bobur', note: ' evening ' }
    const parent = leadRecord(form, true)
    expect(parent).toMatchObject({ full_name: 'Aziza Karimova', email: null, school: 'No. 5', district: null, student_name: 'Bobur', note: 'evening', owner_id: 4 })
    const student = leadRecord({ ...form, contact_kind: 'student' }, false)
    expect(student.student_name).toBeNull()
    expect('owner_id' in student).toBe(false)
  })

  it('fills the edit form from a lead view, missing texts as empty fields', () => {
    const f = leadToForm({ full_name: 'Aziza', phone: '+998901234567', email: null, student_name: null, contact_kind: 'student', course_id: 3, app_installed: true })
    expect(f).toMatchObject({ email: '', student_name: '', school: '', district: '', contact_kind: 'student', course_id: 3, source_id: null, language: 'uz', app_installed: true })
  })
})

describe('drawer calculations', () => {
  const now = Date.parse('2026-03-10T12:00:00Z')
  const open = { kind: 'open', sla_hours: 48 }
  it.each([
    ['2026-03-10T11:30:00Z', open, { unit: 'hours', n: 1, late: false }],
    ['2026-03-10T02:20:00Z', open, { unit: 'hours', n: 10, late: false }],
    ['2026-03-09T12:00:00Z', open, { unit: 'days', n: 1, late: false }],
    ['2026-03-07T12:00:00Z', open, { unit: 'days', n: 3, late: true }],
    ['2026-03-07T12:00:00Z', { kind: 'won', sla_hours: 48 }, { unit: 'days', n: 3, late: false }],
    ['2026-03-07T12:00:00Z', { kind: 'open', sla_hours: null }, { unit: 'days', n: 3, late: false }],
    ['2026-03-10T06:00:00Z', { kind: 'open', sla_hours: 4 }, { unit: 'hours', n: 6, late: true }],
  ])('entered %s (%j): %j', (at, stage, want) => expect(stageAge(at, now, stage)).toEqual(want))

  it('marks the picker steps for open, won and lost leads', () => {
    const steps = [{ key: 'new', kind: 'open' }, { key: 'contacted', kind: 'open' }, { key: 'trial', kind: 'open' }]
    expect(stepStates(steps, { key: 'contacted', kind: 'open' })).toEqual(['past', 'now', 'ahead'])
    expect(stepStates(steps, { key: 'won', kind: 'won' })).toEqual(['past', 'past', 'past'])
    expect(stepStates(steps, { key: 'lost', kind: 'lost' })).toEqual(['ahead', 'ahead', 'ahead'])
  })

  it('adds a tag trimmed in lower case, once', () => {
    expect(addTag(['ielts'], '  VIP ')).toEqual(['ielts', 'vip'])
    expect(addTag(['vip'], 'VIP')).toBeNull()
    expect(addTag([], '   ')).toBeNull()
  })

  it('groups the timeline by Tashkent day, newest first', () => {
    const rows = [
      { id: 1, created_at: '2025-06-01T09:00:00Z' },
      { id: 2, created_at: '2026-03-10T08:00:00Z' },
      { id: 3, created_at: '2026-03-09T20:30:00Z' },
      { id: 4, created_at: '2026-03-09T18:00:00Z' },
    ]
    const groups = groupByDay(rows, 'Asia/Tashkent')
    expect(groups.map((g) => [g.day, g.items.map((r) => r.id)])).toEqual([
      ['2026-03-10', [2, 3]],
      ['2026-03-09', [4]],
      ['2025-06-01', [1]],
    ])
    expect(groups.map((g) => dayHeading(g.day, '2026-03-10'))).toEqual([
      { kind: 'today' },
      { kind: 'yesterday' },
      { kind: 'full', day: '2025-06-01' },
    ])
    expect(dayHeading('2026-03-11', '2026-03-10')).toEqual({ kind: 'weekday', day: '2026-03-11' })
    expect(dayHeading('2026-03-11', '2026-03-10', true)).toEqual({ kind: 'tomorrow' })
  })

  it('colours rubric lines by score and writes moments of a call', () => {
    expect([rubricTone(8), rubricTone(7), rubricTone(5), rubricTone(4)]).toEqual(['success', 'warning', 'warning', 'danger'])
    expect([callMoment(4), callMoment(75), callMoment(601.4)]).toEqual(['0:04', '1:15', '10:01'])
  })

  it('reads the drawer query as a lead id only when it is a whole number', () => {
    expect([leadIdFromQuery('12'), leadIdFromQuery(['5']), leadIdFromQuery('x'), leadIdFromQuery('1.5'), leadIdFromQuery(undefined)]).toEqual([12, 5, null, null, null])
  })
})
