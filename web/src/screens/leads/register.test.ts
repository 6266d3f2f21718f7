// The register's views and filters and the `leads.list` arguments they make.
import { describe, expect, it } from 'vitest'
import type { Stage } from '../../api'
import {
  anyFilterSet, defaultView, emptyKind, filtersShown, NO_FILTERS, normaliseTag, pageArgs, registerArgs, stagesOfView, viewsFor,
  type RegisterFilters, type ViewName,
} from './register'
import { aStage } from '../../test/records'

const stages: Stage[] = [
  aStage({ id: 3, key: 'trial', name: 'Trial', position: 3, kind: 'open' }),
  aStage({ id: 1, key: 'new', name: 'New', position: 1, kind: 'open' }),
  aStage({ id: 6, key: 'enrolled', name: 'Enrolled', position: 6, kind: 'won' }),
  aStage({ id: 7, key: 'lost', name: 'Lost', position: 7, kind: 'lost' }),
]

const filters = (over: Partial<RegisterFilters> = {}): RegisterFilters => ({ ...NO_FILTERS, ...over })
const argsOf = (view: ViewName, f: RegisterFilters, isAdmin = true, me = 4) =>
  registerArgs(view, f, filtersShown(view, isAdmin, stages, 3), me)

describe('views', () => {
  it('an admissions manager starts on "My leads"; leadership has no such chip and starts on all open', () => {
    expect(defaultView(false)).toBe('mine')
    expect(viewsFor(false)).toContain('mine')
    expect(defaultView(true)).toBe('open')
    expect(viewsFor(true)).not.toContain('mine')
    expect(viewsFor(true)).toEqual(['open', 'hot', 'unassigned', 'new_week', 'silent', 'enrolled', 'lost'])
  })

  it.each([
    ['open', { stage_kind: 'open' }],
    ['mine', { stage_kind: 'open', owner_id: 4 }],
    ['hot', { stage_kind: 'open', temperature: ['hot'] }],
    ['unassigned', { stage_kind: 'open', unassigned: true }],
    ['new_week', { created_days: 7 }],
    ['silent', { stage_kind: 'open', silent_days: 7 }],
    ['enrolled', { stage_kind: 'won' }],
    ['lost', { stage_kind: 'lost' }],
  ] as const)('%s asks for %j', (view, args) => {
    expect(argsOf(view, filters(), false)).toEqual(args)
  })

  it('offers the stages of the view’s kind in pipeline order, every stage in "New this week"', () => {
    expect(stagesOfView('open', stages).map((s) => s.key)).toEqual(['new', 'trial'])
    expect(stagesOfView('new_week', stages).map((s) => s.key)).toEqual(['new', 'trial', 'enrolled', 'lost'])
    // one stage each: no stage filter in Enrolled and Lost
    expect(filtersShown('enrolled', true, stages, 0).stages).toBe(false)
    expect(filtersShown('lost', true, stages, 0).stages).toBe(false)
    expect(filtersShown('open', true, stages, 0).stages).toBe(true)
  })
})

describe('toolbar filters', () => {
  it('adds every filter after the view’s own', () => {
    const f = filters({ q: '  Aziza ', stages: ['new'], course: 5, source: 2, owner: '7', temp: 'warm', tag: 'vip' })
    expect(argsOf('open', f)).toEqual({
      stage_kind: 'open',
      q: 'Aziza',
      stage_keys: ['new'],
      course_ids: [5],
      source_ids: [2],
      owner_id: 7,
      temperature: ['warm'],
      tags: ['vip'],
    })
  })

  it('"Unassigned" in the owner filter asks for unassigned leads, not for an owner id', () => {
    expect(argsOf('open', filters({ owner: 'none' }))).toEqual({ stage_kind: 'open', unassigned: true })
  })

  it.each([
    ['the owner filter is for leadership only', 'open', false, { owner: '7' }],
    ['not in "My leads"', 'mine', false, { owner: '7' }],
    ['not in "Unassigned"', 'unassigned', true, { owner: '7' }],
    ['no temperature filter in "Hot"', 'hot', true, { temp: 'cold' }],
    ['no stage filter where the view has one stage', 'lost', true, { stages: ['lost'] }],
  ] as Array<[string, ViewName, boolean, Partial<RegisterFilters>]>)('a hidden filter is not sent: %s', (_, view, isAdmin, over) => {
    const plain = argsOf(view, filters(), isAdmin)
    expect(argsOf(view, filters(over), isAdmin)).toEqual(plain)
  })

  it('a blank search and a temperature outside the three are not sent', () => {
    expect(argsOf('open', filters({ q: '   ', temp: 'boiling' }))).toEqual({ stage_kind: 'open' })
  })

  it('"Clear" shows for a set filter, and for the owner and temperature only while they are shown', () => {
    const shownOpen = filtersShown('open', true, stages, 1)
    const shownHot = filtersShown('hot', false, stages, 1)
    expect(anyFilterSet(filters(), shownOpen)).toBe(false)
    expect(anyFilterSet(filters({ tag: 'vip' }), shownOpen)).toBe(true)
    expect(anyFilterSet(filters({ owner: '3' }), shownOpen)).toBe(true)
    expect(anyFilterSet(filters({ owner: '3', temp: 'cold' }), shownHot)).toBe(false)
    expect(anyFilterSet(filters({ q: '  ' }), shownOpen)).toBe(false)
  })
})

describe('order and page', () => {
  it.each([
    ['the table’s order and page', 'open', '-score', 3, 25, { sort: '-score', limit: 25, offset: 50 }],
    ['the default order', 'open', '-created_at', 1, 50, { sort: '-created_at', limit: 50, offset: 0 }],
    ['the silent view’s own default: by last contact, oldest first', 'silent', '-created_at', 2, 25, { sort: 'last_contact_at', limit: 25, offset: 25 }],
    ['a column picked in the silent view', 'silent', 'full_name', 1, 25, { sort: 'full_name', limit: 25, offset: 0 }],
  ] as const)('%s', (_, view, ordering, page, size, want) => {
    expect(pageArgs(view, ordering, '-created_at', page, size)).toEqual(want)
  })
})

describe('empty table and tags', () => {
  it.each([
    ['open', false, 'none'],
    ['mine', false, 'mine'],
    ['mine', true, 'filtered'],
    ['hot', false, 'filtered'],
    ['open', true, 'filtered'],
  ] as const)('%s with filters %s: %s', (view, filtered, kind) => {
    expect(emptyKind(view, filtered)).toBe(kind)
  })

  it('a tag is sent trimmed and in lower case', () => {
    expect(normaliseTag('  VIP ')).toBe('vip')
    expect(normaliseTag('Ökonomie')).toBe('ökonomie')
  })
})
