// The palette's commands and its filtering: pages and the action with an empty field,
// leads only once something is typed, every word must match, at most forty rows.
import { describe, expect, it, vi } from 'vitest'
import { buildNavigation } from './navigation'
import { buildCommands, filterCommands, groupBySection, type PaletteLead } from './palette'

const nav = buildNavigation({ id: 2, role: 'agent' }, { inbox: 0, tasks: 0, queue: 0, notifications: 0 }, (k) => k.replace('crm.nav.', ''))
const lead = (id: number, extra: Partial<PaletteLead> = {}): PaletteLead => ({
  id,
  full_name: `Family ${id}`,
  stage_name: 'New',
  course_name: 'IELTS',
  phone: `+998 90 ${String(id).padStart(3, '0')} 45 67`,
  student_name: null,
  ...extra,
})

function commands(leads: PaletteLead[], spies = { navigate: vi.fn(), openLead: vi.fn(), newLead: vi.fn() }) {
  const list = buildCommands({
    groups: nav.groups,
    personal: nav.personal,
    leads,
    newLead: { title: 'New lead', section: 'Actions', run: spies.newLead },
    jumpSection: 'Jump to',
    leadsSection: 'Leads',
    navigate: spies.navigate,
    openLead: spies.openLead,
  })
  return { list, spies }
}

describe('palette', () => {
  it('shows the action and every page, and no lead, while the field is empty', () => {
    const { list } = commands([lead(1), lead(2)])
    const shown = filterCommands(list, '   ')
    expect(shown).toHaveLength(14)
    expect(groupBySection(shown).map((g) => [g.section, g.commands.length])).toEqual([
      ['Actions', 1],
      ['Jump to', 13],
    ])
    expect(shown.at(-1)?.id).toBe('page:settings')
  })

  it.each([
    ['part of a phone', '012 45', ['lead:12']],
    ['the learner', 'madina', ['lead:3']],
    ['two words that must both match', 'family 1 ielts', ['lead:1', 'lead:12']],
    ['a word and a stage', 'trial family', ['lead:7']],
    ['the section text', 'jump leads', ['page:leads']],
  ])('finds by %s', (_name, q, ids) => {
    const { list } = commands([lead(1), lead(3, { student_name: 'Madina' }), lead(7, { stage_name: 'Trial', course_name: null }), lead(12)])
    expect(filterCommands(list, q).map((c) => c.id)).toEqual(ids)
  })

  it('keeps the first forty matches and names a lead by stage and course, leaving out the empty one', () => {
    const { list } = commands(Array.from({ length: 60 }, (_, i) => lead(i + 1)))
    const shown = filterCommands(list, 'family')
    expect(shown).toHaveLength(40)
    expect(shown[0].id).toBe('lead:1')
    const { list: one } = commands([lead(5, { course_name: '' })])
    expect(one.find((c) => c.id === 'lead:5')?.subtitle).toBe('New')
  })

  it('runs a page by navigating and a lead by opening its drawer', () => {
    const { list, spies } = commands([lead(9)])
    list.find((c) => c.id === 'page:pipeline')!.run()
    list.find((c) => c.id === 'lead:9')!.run()
    list.find((c) => c.id === 'action:new-lead')!.run()
    expect(spies.navigate).toHaveBeenCalledWith('/pipeline')
    expect(spies.openLead).toHaveBeenCalledWith(9)
    expect(spies.newLead).toHaveBeenCalledTimes(1)
  })
})
