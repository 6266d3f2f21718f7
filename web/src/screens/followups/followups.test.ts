import { describe, expect, it } from 'vitest'
import { dueFor } from '../lead/followUpForm'
import type { Task } from '../../api'
import { groupsFor, kindOf, splitOpen } from './followups'
import { aTask } from '../../test/records'

const ZONE = 'Asia/Tashkent'
const task = (id: number, due_at: string, done_at: string | null = null): Task =>
  aTask({ id, due_at, done_at, lead_id: null, assignee_id: 1, title: `t${id}`, kind: 'call', priority: 'normal', note: '', assignee_name: '' })

describe('the open list', () => {
  // 10:00 in Tashkent on 10 March
  const now = Date.parse('2026-03-10T05:00:00Z')
  const today = '2026-03-10'
  const open = [
    task(1, '2026-03-12T05:00:00Z'),
    task(2, '2026-03-10T04:00:00Z'), // 09:00 today: overdue
    task(3, '2026-03-10T13:00:00Z'), // 18:00 today
    task(4, '2026-03-08T05:00:00Z'),
    task(5, '2026-03-10T19:30:00Z'), // 00:30 on the 11th in Tashkent
    task(6, '2026-03-08T09:00:00Z'),
  ]
  const split = splitOpen(open, now, today, ZONE)

  it('splits into overdue, today and upcoming by due time and Tashkent day', () => {
    expect([split.overdue, split.today, split.upcoming].map((l) => l.map((t) => t.id))).toEqual([[4, 6, 2], [3], [5, 1]])
  })

  it('groups each view', () => {
    const shape = (view: Parameters<typeof groupsFor>[0], done: Task[] = []) =>
      groupsFor(view, split, done, today, ZONE).map((g) => [g.heading.kind === 'day' ? g.heading.day : 'overdue', g.late, g.items.map((t) => t.id)])
    expect(shape('today')).toEqual([['overdue', true, [4, 6, 2]], [today, false, [3]]])
    expect(shape('overdue')).toEqual([[today, true, [2]], ['2026-03-08', true, [4, 6]]])
    expect(shape('upcoming')).toEqual([['2026-03-11', false, [5]], ['2026-03-12', false, [1]]])
    const done = [task(7, '2026-03-01T05:00:00Z', '2026-03-09T06:00:00Z'), task(8, '2026-03-10T06:00:00Z', null), task(9, '2026-03-02T05:00:00Z', '2026-03-10T03:00:00Z')]
    expect(shape('done', done)).toEqual([[today, false, [8, 9]], ['2026-03-09', false, [7]]])
  })

  it('leaves empty groups out of the Today view', () => {
    expect(groupsFor('today', { overdue: [], today: [], upcoming: [task(1, '2026-03-12T05:00:00Z')] }, [], today, ZONE)).toEqual([])
  })

  it('shows an unknown kind as other', () => {
    expect([kindOf('trial'), kindOf('visit'), kindOf(null), kindOf('toString')]).toEqual(['trial', 'other', 'other', 'other'])
  })
})

describe('due choices', () => {
  it.each([
    ['2h', '2026-03-10T05:03:10Z', '2026-03-10T07:05:00Z'],
    ['2h', '2026-03-10T05:00:00Z', '2026-03-10T07:00:00Z'],
    ['tomorrow', '2026-03-10T18:30:00Z', '2026-03-11T05:00:00Z'], // 23:30 in Tashkent
    ['tomorrow', '2026-03-10T19:30:00Z', '2026-03-12T05:00:00Z'], // 00:30 of the next day there
    ['3d', '2026-03-10T05:00:00Z', '2026-03-13T05:00:00Z'],
    ['week', '2026-03-10T05:00:00Z', '2026-03-17T05:00:00Z'],
  ] as const)('%s at %s is %s', (choice, now, due) => expect(dueFor(choice, Date.parse(now), ZONE)).toBe(due))
})
