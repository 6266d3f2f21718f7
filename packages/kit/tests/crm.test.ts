import { describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { fileAccepted, pickFiles } from '../src/crm/fileRules'
import { moveKey } from '../src/crm/kanbanLogic'
import KanbanBoard from '../src/crm/KanbanBoard.vue'
import GradeBadge from '../src/crm/GradeBadge.vue'
import TempBadge from '../src/crm/TempBadge.vue'
import { gradeTone, scoreTone, toneColor, toneSoftColor } from '../src/components/tones'

describe('file drop rules', () => {
  it.each<[string, string, string, boolean]>([
    ['leads.csv', 'text/csv', '.csv', true],
    ['LEADS.CSV', '', '.csv,.xlsx', true],
    ['photo.png', 'image/png', 'image/*', true],
    ['notes.pdf', 'application/pdf', 'image/*', false],
    ['notes.pdf', 'application/pdf', 'application/pdf', true],
    ['anything.bin', '', '', true],
    ['report.xlsx', '', ' .csv , .xlsx ', true],
  ])('%s (%s) against %j: %s', (name, type, accept, ok) => {
    expect(fileAccepted({ name, type }, accept)).toBe(ok)
  })

  const f = (name: string, size = 100, type = '') => ({ name, size, type })
  const opts = { accept: '.csv', multiple: true, maxSize: 1000, maxFiles: 2, lang: 'en' as const }

  it('refuses wrong types and large files with their texts, and keeps at most maxFiles', () => {
    const r = pickFiles([f('a.csv'), f('b.txt'), f('c.csv', 5000), f('d.csv'), f('e.csv')], [], opts)
    expect(r.files.map((x) => x.name)).toEqual(['a.csv', 'd.csv'])
    expect(r.refused).toEqual([
      { kind: 'wrongType', name: 'b.txt' },
      { kind: 'tooBig', name: 'c.csv', size: '1\u00a0KB' },
      { kind: 'tooMany', n: 2 },
    ])
  })

  it('keeps only the first accepted file when not multiple', () => {
    const r = pickFiles([f('x.txt'), f('a.csv'), f('b.csv')], [f('old.csv')], { ...opts, multiple: false })
    expect(r.files.map((x) => x.name)).toEqual(['a.csv'])
  })
})

describe('kanban board', () => {
  it('moves a key between columns and within one', () => {
    const a = { new: ['1', '2'], done: ['3'] }
    expect(moveKey(a, '1', 'done', 0)).toEqual({ new: ['2'], done: ['1', '3'] })
    expect(moveKey(a, '1', 'new', 5)).toEqual({ new: ['2', '1'], done: ['3'] })
    expect(moveKey(a, '1', 'gone', 0)).toBe(a)
  })

  const columns = [
    { id: 'new', title: 'New' },
    { id: 'trial', title: 'Trial lesson' },
    { id: 'won', title: 'Enrolled' },
  ]
  const items = [
    { id: 1, title: 'Aziza', stage: 'new' },
    { id: 2, title: 'Bekzod', stage: 'new' },
    { id: 3, title: 'Nodira', stage: 'trial' },
  ]
  const mountBoard = (canDrop?: (i: unknown, from: string, to: string) => boolean) =>
    mount(KanbanBoard, { props: { columns, items, itemKey: 'id', itemColumn: 'stage', canDrop }, attachTo: document.body })
  const card = (w: ReturnType<typeof mountBoard>, key: string) => w.get(`[data-kanban-card="${key}"]`)
  const live = (w: ReturnType<typeof mountBoard>) => w.get('[aria-live]').text()

  it('draws a long column in stages: every card’s place at once, their contents soon after', async () => {
    const many = Array.from({ length: 20 }, (_, i) => ({ id: i + 1, title: `Family ${i + 1}`, stage: i === 0 ? 'trial' : 'new' }))
    const w = mount(KanbanBoard, { props: { columns, items: many, itemKey: 'id', itemColumn: 'stage' }, attachTo: document.body })
    const cards = () => w.findAll('[data-kanban-col="new"] [data-kanban-card]')
    const drawnTitles = () => cards().filter((c) => c.text() !== '').length
    expect(cards()).toHaveLength(19)
    expect(drawnTitles()).toBeLessThan(19)
    expect(cards()[0].text()).toBe('Family 2')
    expect(w.get('[data-kanban-card="1"]').text()).toBe('Family 1')
    await vi.waitFor(() => expect(drawnTitles()).toBe(19))
    expect(cards().map((c) => c.text())).toEqual(many.slice(1).map((m) => m.title))
    expect(w.findAll('.ui-kanban-card--later')).toHaveLength(0)
    w.unmount()
  })

  it('picks a card up with Space, moves it with the arrows and drops it with Space', async () => {
    const w = mountBoard()
    await card(w, '1').trigger('keydown', { key: ' ' })
    expect(live(w)).toBe('Picked up Aziza. Arrow keys move it, Space drops it, Escape cancels.')
    await card(w, '1').trigger('keydown', { key: 'ArrowRight' })
    expect(live(w)).toBe('Aziza: Trial lesson, position 1')
    await card(w, '1').trigger('keydown', { key: 'ArrowDown' })
    expect(live(w)).toBe('Aziza: Trial lesson, position 2')
    await card(w, '1').trigger('keydown', { key: ' ' })
    const move = w.emitted('move')![0][0] as { item: { id: number }; from: string; to: string; index: number; revert: () => void }
    expect([move.item.id, move.from, move.to, move.index]).toEqual([1, 'new', 'trial', 1])
    expect(live(w)).toBe('Moved Aziza to Trial lesson')
    const trialKeys = () => w.findAll('[data-kanban-col="trial"] [data-kanban-card]').map((c) => c.attributes('data-kanban-card'))
    expect(trialKeys()).toEqual(['3', '1'])
    // a refused move puts the card back
    move.revert()
    await nextTick()
    expect(trialKeys()).toEqual(['3'])
    w.unmount()
  })

  it('Escape restores the card, and dropping where it was is a cancelled move', async () => {
    const w = mountBoard()
    await card(w, '2').trigger('keydown', { key: ' ' })
    await card(w, '2').trigger('keydown', { key: 'ArrowLeft' }) // no column to the left: nothing changes
    await card(w, '2').trigger('keydown', { key: 'Enter' })
    expect(w.emitted('move')).toBeUndefined()
    expect(live(w)).toBe('Move cancelled')
    await card(w, '2').trigger('keydown', { key: ' ' })
    await card(w, '2').trigger('keydown', { key: 'ArrowRight' })
    await card(w, '2').trigger('keydown', { key: 'Escape' })
    expect(w.emitted('move')).toBeUndefined()
    expect(w.findAll('[data-kanban-col="new"] [data-kanban-card]')).toHaveLength(2)
    w.unmount()
  })

  it('dims the columns a card may not go to and will not drop there', async () => {
    const w = mountBoard((_i, _from, to) => to !== 'won')
    await card(w, '3').trigger('keydown', { key: ' ' })
    expect(w.get('[data-kanban-col="won"]').classes()).toContain('ui-kanban-refused')
    expect(w.get('[data-kanban-col="won"]').text()).toContain('Can’t move here')
    await card(w, '3').trigger('keydown', { key: 'ArrowRight' })
    expect(live(w)).toBe('Enrolled: Can’t move here')
    await card(w, '3').trigger('keydown', { key: ' ' })
    expect(w.emitted('move')).toBeUndefined()
    w.unmount()
  })
})

describe('grades, scores and temperatures', () => {
  it.each([
    ['A+', 'success'],
    ['A', 'success'],
    ['B', 'primary'],
    ['B+', 'neutral'],
    ['C', 'warning'],
    ['D', 'danger'],
    ['F', 'danger'],
    ['', 'neutral'],
  ])('grade %j is %s', (g, tone) => expect(gradeTone(g)).toBe(tone))

  it.each<[number | null, string]>([
    [74.9, 'warning'],
    [75, 'success'],
    [49, 'danger'],
    [null, 'danger'],
  ])('score %s is %s', (s, tone) => expect(scoreTone(s)).toBe(tone))

  it.each([
    ['neutral', 'var(--c-subtle)', 'var(--c-surface-2)'],
    ['primary', 'var(--c-primary)', 'var(--c-accent-soft)'],
    ['danger', 'var(--c-danger)', 'var(--c-danger-soft)'],
  ])('tone %s draws in %s on %s', (tone, fg, bg) => {
    expect(toneColor(tone)).toBe(fg)
    expect(toneSoftColor(tone)).toBe(bg)
  })

  it.each<['sm' | 'md' | 'lg' | 'xl', number, number, number]>([
    ['sm', 24, 7, 12],
    ['md', 32, 10, 16],
    ['lg', 44, 13, 22],
    ['xl', 72, 22, 36],
  ])('a %s grade badge is %s px with %s px corners and %s px letters', (size, px, radius, font) => {
    const w = mount(GradeBadge, { props: { grade: 'A', score: 91.6, size } })
    const box = w.get('.ui-grade-box').element as HTMLElement
    expect([box.style.width, box.style.borderRadius, box.style.fontSize]).toEqual([`${px}px`, `${radius}px`, `${font}px`])
    expect(w.get('[role="img"]').attributes('aria-label')).toBe('Grade A, 92/100')
  })

  it('a hot lead gets the danger tone and the flame, an unknown temperature nothing', () => {
    const hot = mount(TempBadge, { props: { temperature: 'hot' } })
    expect(hot.classes()).toContain('ui-tone-danger')
    expect(hot.text()).toBe('Hot')
    expect(hot.find('svg').exists()).toBe(true)
    expect(mount(TempBadge, { props: { temperature: 'boiling' } }).html()).toBe('<!--v-if-->')
  })
})
