import { describe, expect, it } from 'vitest'
import { safeNext } from './next'

describe('where sign-in goes next', () => {
  it.each([
    ['/pipeline?stage=trial', '/pipeline?stage=trial'],
    ['/', '/'],
    [['/leads', '/tasks'], '/leads'],
    ['https://elsewhere.example/x', null],
    ['//elsewhere.example/x', null],
    ['/\\elsewhere.example', null],
    ['leads', null],
    [undefined, null],
    [null, null],
  ])('%j → %j', (next, want) => {
    expect(safeNext(next)).toBe(want)
  })
})
