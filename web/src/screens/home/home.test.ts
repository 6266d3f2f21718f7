import { describe, expect, it } from 'vitest'
import { firstName, goalRing, greetingKey } from './home'

// Tashkent is UTC+5 all year.
const at = (hourInTashkent: number) => Date.UTC(2026, 11, 17, hourInTashkent - 5, 30)

describe('the greeting', () => {
  it.each([
    [4, 'night'],
    [5, 'morning'],
    [11, 'morning'],
    [12, 'afternoon'],
    [16, 'afternoon'],
    [17, 'evening'],
    [22, 'evening'],
    [23, 'night'],
  ])('at %i:30 in Tashkent says %s', (hour, part) => {
    expect(greetingKey(at(hour))).toBe(`crm.home.greeting.${part}`)
  })

  it('reads the hour in Tashkent, not on the computer', () => {
    // 06:30 UTC is 11:30 in Tashkent: still morning there
    expect(greetingKey(Date.UTC(2026, 11, 17, 6, 30))).toBe('crm.home.greeting.morning')
    expect(greetingKey(Date.UTC(2026, 11, 17, 7, 0))).toBe('crm.home.greeting.afternoon')
  })

  it.each([
    ['  Shahlo Ortiqova', 'Shahlo'],
    ['Botir', 'Botir'],
    ['', ''],
    [null, ''],
  ])('takes the first word of %j', (name, first) => {
    expect(firstName(name)).toBe(first)
  })
})

describe('a goal circle', () => {
  it.each([
    [3, 0, { value: 1, max: 1 }], // no goal: drawn against 1, full
    [3, 10, { value: 3, max: 10 }],
    [12, 10, { value: 10, max: 10 }], // past the goal stays full
    [0, 5, { value: 0, max: 5 }],
  ])('%i of %i', (value, target, ring) => {
    expect(goalRing(value, target)).toEqual(ring)
  })
})
