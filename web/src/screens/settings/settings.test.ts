// Who sees which Settings section, which one an address opens, and what each form sends.
import { describe, expect, it } from 'vitest'
import { formatMessage } from '../../i18n/message'
import en from '../../i18n/bundles/en/settings.json'
import {
  coursePayload, courseForm, goalsPayload, newStagePayload, passwordChangeReady, passwordMismatch, personForm,
  personPayload, personReady, renamePayload, sourceForm, sourcePayload, swappedOrder, workspaceForm, workspacePatch,
} from './forms'
import { currentSection, groupSections, visibleSections, type Viewer } from './sections'
import type { Settings } from '../../api'
import { aSource, aUser } from '../../test/records'

const viewer = (over: Partial<Viewer>): Viewer => ({ isAdmin: false, isCentre: false, isSample: true, isDemo: true, ...over })

describe('sections', () => {
  it.each([
    ['an agent of the sample', viewer({}), ['account', 'channels']],
    ['leadership of the sample', viewer({ isAdmin: true }), ['account', 'workspace', 'pipeline', 'sources', 'courses', 'team', 'channels', 'centre', 'sample']],
    ['leadership of a sample whose is_demo is off', viewer({ isAdmin: true, isDemo: false }), ['account', 'workspace', 'pipeline', 'sources', 'courses', 'team', 'channels', 'centre']],
    ['leadership of a linked device', viewer({ isAdmin: true, isCentre: true, isSample: false, isDemo: false }), ['account', 'workspace', 'pipeline', 'sources', 'courses', 'team', 'channels', 'centre']],
    ['an agent of a linked device', viewer({ isCentre: true, isSample: false }), ['account', 'channels', 'centre']],
  ])('%s', (_, v, keys) => {
    expect(visibleSections(v)).toEqual(keys)
  })

  it('opens the asked section when visible, else the workspace for leadership and the account for others', () => {
    const agent = visibleSections(viewer({}))
    const admin = visibleSections(viewer({ isAdmin: true }))
    expect(currentSection('team', agent, false)).toBe('account')
    expect(currentSection(undefined, agent, false)).toBe('account')
    expect(currentSection(undefined, admin, true)).toBe('workspace')
    expect(currentSection('nonsense', admin, true)).toBe('workspace')
    expect(currentSection('sample', admin, true)).toBe('sample')
    expect(currentSection('channels', agent, false)).toBe('channels')
  })

  it('groups the visible sections under their headings, in order', () => {
    expect(groupSections(['account', 'channels'])).toEqual([
      { group: 'you', keys: ['account'] },
      { group: 'link', keys: ['channels'] },
    ])
  })
})

describe('password rules', () => {
  it.each([
    ['', 'secret1', 'secret1', false],
    ['old', 'five5', 'five5', false],
    ['old', 'sixsix', 'sixsi', false],
    ['old', 'sixsix', 'sixsix', true],
    ['old', 'ёжикёж', 'ёжикёж', true],
  ])('current %j, new %j, repeat %j: ready %s', (current, next, again, ready) => {
    expect(passwordChangeReady(current, next, again)).toBe(ready)
  })

  it('shows the mismatch only once the repeat holds something', () => {
    expect(passwordMismatch('secret', '')).toBe(false)
    expect(passwordMismatch('secret', 'secr')).toBe(true)
    expect(passwordMismatch('secret', 'secret')).toBe(false)
  })
})

describe('workspace and channels', () => {
  it('sends trimmed names, 5 minutes and the default hours when the fields are empty', () => {
    const form = { ...workspaceForm({ centre_name: ' Kelvara ', branch: ' North ', working_hours: { from: '08:30' } } as Settings), first_response_minutes: null }
    expect(workspacePatch(form)).toEqual({
      centre_name: 'Kelvara',
      branch: 'North',
      first_response_minutes: 5,
      working_hours: { from: '08:30', to: '20:00' },
    })
  })

  it('keeps the template placeholder of the centre name hint as literal braces', () => {
    expect(formatMessage('en', en['crm.settings.workspace.centreNameHint'])).toBe('It fills the {{centre}} placeholder in templates and scripts.')
  })
})

describe('catalogue payloads', () => {
  it('colours a new open stage by the number of stages so far', () => {
    expect(newStagePayload(' Placement test ', 7)).toEqual({ name: 'Placement test', kind: 'open', probability: 30, sla_hours: 72, color: 'var(--c-chart-1)' })
    expect(newStagePayload('x', 6).color).toBe('var(--c-chart-6)')
  })

  it('sends the old name back for a blanked stage name', () => {
    expect(renamePayload({ id: 2, name: 'Contacted' }, '   ')).toEqual({ id: 2, name: 'Contacted' })
    expect(renamePayload({ id: 2, name: 'Contacted' }, ' Called ')).toEqual({ id: 2, name: 'Called' })
  })

  it('swaps a stage with its neighbour and sends every id; the first cannot go up', () => {
    expect(swappedOrder([1, 2, 3, 4], 1, -1)).toEqual([2, 1, 3, 4])
    expect(swappedOrder([1, 2, 3, 4], 0, -1)).toBeNull()
    expect(swappedOrder([1, 2, 3, 4], 3, 1)).toBeNull()
  })

  it('fills empty numbers of sources and courses with their defaults', () => {
    expect(sourcePayload({ ...sourceForm(), name: ' Billboard ', monthly_cost: null })).toEqual({ name: 'Billboard', kind: 'social', monthly_cost: 0, active: true })
    expect(sourcePayload(sourceForm(aSource({ id: 4, name: 'Telegram', kind: 'messenger', monthly_cost: 1200000, active: false })))).toMatchObject({ id: 4, active: false })
    expect(courseForm()).toMatchObject({ price: 500000, duration_months: 6 })
    expect(coursePayload({ ...courseForm(), name: ' Maths ', category: ' School ', price: null, duration_months: null })).toEqual({
      name: 'Maths', category: 'School', price: 0, duration_months: 1, active: true,
    })
  })
})

describe('people', () => {
  it('sends a new person trimmed, the username in lower case, the goals defaulted and the password only when given', () => {
    const form = { ...personForm(null, 'Admissions manager'), full_name: ' Aziz Karimov ', username: '  Aziz.K ', email: ' a@b.uz ', daily_call_goal: null, monthly_enrol_goal: null, password: 'secret7' }
    expect(personPayload(form)).toEqual({
      full_name: 'Aziz Karimov', username: 'aziz.k', title: 'Admissions manager', role: 'agent', phone: '', email: 'a@b.uz',
      daily_call_goal: 30, monthly_enrol_goal: 18, password: 'secret7',
    })
    const edited = personForm(aUser({ id: 5, full_name: 'Botir', username: 'botir', role: 'admin', phone: '+998901234567' }), '')
    expect(personPayload(edited)).not.toHaveProperty('password')
    expect(personPayload(edited)).toMatchObject({ id: 5, role: 'admin', phone: '+998901234567' })
  })

  it.each([
    ['a new person without a password', { password: '' }, false],
    ['a new person with a five-character password', { password: 'abcde' }, false],
    ['a new person with six characters', { password: 'abcdef' }, true],
    ['a new person without a username', { password: 'abcdef', username: ' ' }, false],
    ['an existing account with no new password', { id: 3, password: '' }, true],
    ['an existing account with a short new password', { id: 3, password: 'abc' }, false],
  ])('%s: ready %s', (_, over, ready) => {
    const form = { ...personForm(null, ''), full_name: 'Aziz', username: 'aziz', ...over }
    expect(personReady(form)).toBe(ready)
  })

  it('sends only the goals on a linked device, 0 for an empty one', () => {
    expect(goalsPayload({ id: 2, daily_call_goal: null, monthly_enrol_goal: 12 })).toEqual({ id: 2, daily_call_goal: 0, monthly_enrol_goal: 12 })
  })
})
