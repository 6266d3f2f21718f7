import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { AnswerMismatch, BRIDGE_URL, callCore, EngineError, hasToken, parseEngineError, sendCore, setToken, setUnauthorizedHandler } from './core'
import { failureText } from '../feedback/failures'

function bridgeAnswer(body: unknown) {
  return vi.fn(async () => new Response(JSON.stringify(body)))
}

beforeEach(() => {
  setToken(null)
  setUnauthorizedHandler(() => {})
})
afterEach(() => {
  vi.unstubAllGlobals()
  delete (window as { webkit?: unknown }).webkit
})

describe('parseEngineError', () => {
  it.each([
    ['not_found: That record no longer exists.', 'not_found', 'That record no longer exists.'],
    ['Not_Found: x', 'error', 'Not_Found: x'],
    ['bad-code: x', 'error', 'bad-code: x'],
    ['invalid: line one\nline two', 'invalid', 'line one\nline two'],
    ['invalid:no blank', 'error', 'invalid:no blank'],
    ['', 'error', 'Something went wrong.'],
  ])('%j → %s', (text, code, message) => {
    const e = parseEngineError(text)
    expect(e).toBeInstanceOf(EngineError)
    expect(e.name).toBe('EngineError')
    expect([e.code, e.message]).toEqual([code, message])
  })

  it('runs the unauthorized handler once per failing call, also for calls at the same time', async () => {
    const handler = vi.fn()
    setUnauthorizedHandler(handler)
    vi.stubGlobal('fetch', bridgeAnswer({ ok: false, error: 'unauthorized: Sign in to continue.' }))
    const results = await Promise.allSettled([sendCore('leads.list'), sendCore('tasks.list'), sendCore('events.since')])
    expect(results.every((r) => r.status === 'rejected' && (r.reason as EngineError).code === 'unauthorized')).toBe(true)
    expect(handler).toHaveBeenCalledTimes(3)
  })
})

describe('sendCore over the bridge', () => {
  it('posts the operation, arguments and token as text and resolves with data', async () => {
    const fetch = bridgeAnswer({ ok: true, data: { n: 1 } })
    vi.stubGlobal('fetch', fetch)
    setToken('tok-1')
    await expect(sendCore('leads.get', { id: 5 })).resolves.toEqual({ n: 1 })
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit]
    expect(url).toBe(BRIDGE_URL)
    expect(url).toBe('http://127.0.0.1:5184/call')
    expect(init.method).toBe('POST')
    expect((init.headers as Record<string, string>)['Content-Type']).toBe('text/plain')
    expect(JSON.parse(String(init.body))).toEqual({ op: 'leads.get', args: { id: 5 }, token: 'tok-1' })
  })

  it('sends a null token and an empty object when none are given', async () => {
    const fetch = bridgeAnswer({ ok: true, data: null })
    vi.stubGlobal('fetch', fetch)
    await sendCore('auth.me')
    expect(JSON.parse(String((fetch.mock.calls[0] as unknown as [string, RequestInit])[1].body))).toEqual({ op: 'auth.me', args: {}, token: null })
  })

  it('turns an unreachable bridge into core_offline', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))))
    await expect(sendCore('auth.me')).rejects.toMatchObject({ code: 'core_offline', message: 'The Orrinvale CRM core is not running.' })
  })

  it('turns an error envelope into its EngineError, a missing error into the generic one', async () => {
    vi.stubGlobal('fetch', bridgeAnswer({ ok: false, error: 'forbidden: Only the centre\'s leadership can do this.' }))
    await expect(sendCore('users.save')).rejects.toMatchObject({ code: 'forbidden', message: "Only the centre's leadership can do this." })
    vi.stubGlobal('fetch', bridgeAnswer({ ok: false }))
    await expect(sendCore('users.save')).rejects.toMatchObject({ code: 'error', message: 'Something went wrong.' })
  })

  it('rejects with the reading failure, not an EngineError, when the body is not JSON', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('<html>')))
    const err = await sendCore('auth.me').catch((e) => e)
    expect(err).not.toBeInstanceOf(EngineError)
    expect(err).toBeInstanceOf(Error)
  })
})

describe('sendCore inside the window', () => {
  it('uses the crm command and reads its failure text', async () => {
    const postMessage = vi.fn(async (m: unknown) => ({ echoed: m }))
    ;(window as unknown as { webkit: unknown }).webkit = { messageHandlers: { crm: { postMessage } } }
    vi.stubGlobal('fetch', vi.fn())
    await expect(sendCore('catalog.get')).resolves.toEqual({ echoed: { op: 'catalog.get', args: {}, token: null } })
    postMessage.mockRejectedValueOnce(new Error('conflict: Changed elsewhere.'))
    await expect(sendCore('leads.update', { id: 1 })).rejects.toMatchObject({ code: 'conflict', message: 'Changed elsewhere.' })
    postMessage.mockRejectedValueOnce('invalid args `args` for command `crm`: missing field')
    await expect(sendCore('x.y')).rejects.toMatchObject({ code: 'error' })
    expect(fetch).not.toHaveBeenCalled()
  })
})

describe('callCore', () => {
  const user = {
    id: 2, username: 'aziz', full_name: 'Aziz', role: 'agent', title: '', phone: '', email: '', active: true,
    daily_call_goal: 30, monthly_enrol_goal: 18, created_at: '2026-12-08T09:00:00Z', external_id: null,
  }

  it('resolves with an answer that fits the operation, members the page does not read included', async () => {
    vi.stubGlobal('fetch', bridgeAnswer({ ok: true, data: { ...user, later: 1 } }))
    await expect(callCore('auth.me', {})).resolves.toEqual({ ...user, later: 1 })
    vi.stubGlobal('fetch', bridgeAnswer({ ok: true, data: null }))
    await expect(callCore('auth.me', {})).resolves.toBeNull()
  })

  it('refuses an answer that does not fit, naming where, as a failure that is not an operation error', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {})
    vi.stubGlobal('fetch', bridgeAnswer({ ok: true, data: { ...user, role: 'owner', active: 1 } }))
    const err = await callCore('auth.me', {}).catch((e) => e)
    expect(err).toBeInstanceOf(AnswerMismatch)
    expect(err).not.toBeInstanceOf(EngineError)
    expect(err.problems).toEqual(['.role: one of "admin", "agent" expected, "owner" found', '.active: true or false expected, 1 found'])
    expect(failureText(err, (k) => k)).toBe('crm.common.failed')
    expect(logged).toHaveBeenCalledWith(err.message)
    logged.mockRestore()
  })
})

describe('session token', () => {
  it('mirrors the raw token in local storage and removes it for none or empty', () => {
    setToken('abc')
    expect(localStorage.getItem('orrinvale.crm.token')).toBe('abc')
    expect(hasToken()).toBe(true)
    setToken('')
    expect(localStorage.getItem('orrinvale.crm.token')).toBeNull()
    expect(hasToken()).toBe(false)
  })
})
