import { afterEach, describe, expect, it, vi } from 'vitest'
import { EngineError } from '../api/core'
import { failureText, isPasswordStep, newPasswordReady, type FailureContext } from './failures'
import { toasts } from './toasts'

const t = (key: string) => `<${key}>`

describe('failureText', () => {
  it.each<[string, unknown, FailureContext, string]>([
    ['a plain error', new Error('boom'), 'sign-in', '<crm.common.failed>'],
    ['a plain error of a change', new Error('boom'), 'change', '<crm.common.failed>'],
    ['a change shows the core message whatever the code', new EngineError('invalid', 'Choose an outcome.'), 'change', 'Choose an outcome.'],
    ['a change the core could not be reached for', new EngineError('core_offline', 'The Orrinvale CRM core is not running.'), 'change', 'The Orrinvale CRM core is not running.'],
    ['a change without a message', new EngineError('conflict', ''), 'change', '<crm.common.failed>'],
    ['password_change', new EngineError('password_change', 'x'), 'link', '<crm.workspace.error.passwordChange>'],
    ['password_weak', new EngineError('password_weak', 'x'), 'sign-in', '<crm.workspace.error.passwordWeak>'],
    ['invalid while linking', new EngineError('invalid', 'x'), 'link', '<crm.workspace.error.invalid>'],
    ['unauthorized while linking', new EngineError('unauthorized', 'x'), 'link', '<crm.workspace.error.invalid>'],
    ['invalid at sign-in', new EngineError('invalid', 'The username or password is not right.'), 'sign-in', '<crm.signIn.wrong>'],
    ['offline while linking', new EngineError('offline', 'x'), 'link', '<crm.workspace.error.offline>'],
    ['offline at sign-in', new EngineError('offline', 'x'), 'sign-in', '<crm.workspace.error.offlineSignIn>'],
    ['forbidden', new EngineError('forbidden', "Only the centre's staff can use Orrinvale CRM."), 'link', '<crm.workspace.error.forbidden>'],
    ['busy', new EngineError('busy', 'x'), 'sign-in', '<crm.workspace.error.busy>'],
    ['core_offline', new EngineError('core_offline', 'The Orrinvale CRM core is not running.'), 'link', '<crm.shell.offline.text>'],
    ['another code shows the core message', new EngineError('conflict', 'Changed elsewhere.'), 'sign-in', 'Changed elsewhere.'],
    ['another code without a message', new EngineError('error', ''), 'link', '<crm.common.failed>'],
  ])('%s', (_name, error, context, want) => {
    expect(failureText(error, t, context)).toBe(want)
  })

  it('asks for a new password only for the two password codes', () => {
    expect(isPasswordStep(new EngineError('password_change', ''))).toBe(true)
    expect(isPasswordStep(new EngineError('password_weak', ''))).toBe(true)
    expect(isPasswordStep(new EngineError('invalid', ''))).toBe(false)
    expect(isPasswordStep(new Error('password_change'))).toBe(false)
  })

  it.each([
    ['9 characters', 'a'.repeat(9), 'a'.repeat(9), false],
    ['10 equal characters', 'a'.repeat(10), 'a'.repeat(10), true],
    ['128 characters', 'a'.repeat(128), 'a'.repeat(128), true],
    ['129 characters', 'a'.repeat(129), 'a'.repeat(129), false],
    ['different', 'abcdefghij', 'abcdefghik', false],
  ])('new password of %s', (_name, fresh, again, ready) => {
    expect(newPasswordReady(fresh, again)).toBe(ready)
  })
})

describe('toasts', () => {
  afterEach(() => {
    for (const x of [...toasts.list]) toasts.dismiss(x.id)
    vi.useRealTimers()
  })

  it('keeps four: a fifth pushes out the oldest, the same id replaces in place', () => {
    for (const n of [1, 2, 3, 4, 5]) toasts.success(`t${n}`, { id: `id${n}` })
    expect(toasts.list.map((x) => x.title)).toEqual(['t2', 't3', 't4', 't5'])
    toasts.error('again', { id: 'id3' })
    expect(toasts.list.map((x) => x.title)).toEqual(['t2', 'again', 't4', 't5'])
  })

  it('lasts 5 s with an action, 6 s as an error, 4 s otherwise; hovering holds it', () => {
    vi.useFakeTimers()
    toasts.info('plain')
    toasts.error('failed')
    toasts.success('act', { action: { label: 'Open', onClick: () => {} } })
    vi.advanceTimersByTime(4001)
    expect(toasts.list.map((x) => x.title)).toEqual(['failed', 'act'])
    vi.advanceTimersByTime(1000)
    expect(toasts.list.map((x) => x.title)).toEqual(['failed'])
    const id = toasts.list[0].id
    toasts.hold(id)
    vi.advanceTimersByTime(10_000)
    expect(toasts.list).toHaveLength(1)
    toasts.release(id)
    vi.advanceTimersByTime(5999)
    expect(toasts.list).toHaveLength(1)
    vi.advanceTimersByTime(1)
    expect(toasts.list).toHaveLength(0)
  })

  it('stays while the focus or the pointer is on it, also when it is replaced meanwhile', () => {
    vi.useFakeTimers()
    const id = toasts.success('first')
    toasts.hold(id, 'focus')
    toasts.hold(id, 'pointer')
    toasts.success('second', { id })
    vi.advanceTimersByTime(10_000)
    toasts.release(id, 'pointer')
    vi.advanceTimersByTime(10_000)
    expect(toasts.list.map((x) => x.title)).toEqual(['second'])
    toasts.release(id, 'focus')
    vi.advanceTimersByTime(3999)
    expect(toasts.list).toHaveLength(1)
    vi.advanceTimersByTime(1)
    expect(toasts.list).toHaveLength(0)
  })
})
