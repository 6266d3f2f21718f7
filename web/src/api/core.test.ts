import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { BRIDGE_URL, callCore, EngineError, hasToken, parseEngineError, setToken, setUnauthorizedHandler } from './core'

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
    const results = await Promise.allSettled([callCore('leads.list'), callCore('tasks.list'), callCore('events.since')])
    expect(results.every((r) => r.status === 'rejected' && (r.reason as EngineError).code === 'unauthorized')).toBe(true)
    expect(handler).toHaveBeenCalledTimes(3)
  })
})

describe('callCore over the bridge', () => {
  it('posts the operation, arguments and token as text and resolves with data', async () => {
    const fetch = bridgeAnswer({ ok: true, data: { n: 1 } })
    vi.stubGlobal('fetch', fetch)
    setToken('tok-1')
    await expect(callCore('leads.get', { id: 5 })).resolves.toEqual({ n: 1 })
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
    await callCore('auth.me')
    expect(JSON.parse(String((fetch.mock.calls[0] as unknown as [string, RequestInit])[1].body))).toEqual({ op: 'auth.me', args: {}, token: null })
  })

  it('turns an unreachable bridge into core_offline', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))))
    await expect(callCore('auth.me')).rejects.toMatchObject({ code: 'core_offline', message: 'The Orrinvale CRM core is not running.' })
  })

  it('turns an error envelope into its EngineError, a missing error into the generic one', async () => {
    vi.stubGlobal('fetch', bridgeAnswer({ ok: false, error: 'forbidden: Only the centre\'s leadership can do this.' }))
    await expect(callCore('users.save')).rejects.toMatchObject({ code: 'forbidden', message: "Only the centre's leadership can do this." })
    vi.stubGlobal('fetch', bridgeAnswer({ ok: false }))
    await expect(callCore('users.save')).rejects.toMatchObject({ code: 'error', message: 'Something went wrong.' })
  })

  it('rejects with the reading failure, not an EngineError, when the body is not JSON', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('<html>')))
    const err = await callCore('auth.me').catch((e) => e)
    expect(err).not.toBeInstanceOf(EngineError)
    expect(err).toBeInstanceOf(Error)
  })
})

describe('callCore inside the window', () => {
  it('uses the crm command and reads its failure text', async () => {
    const postMessage = vi.fn(async (m: unknown) => ({ echoed: m }))
    ;(window as unknown as { webkit: unknown }).webkit = { messageHandlers: { crm: { postMessage } } }
    vi.stubGlobal('fetch', vi.fn())
    await expect(callCore('catalog.get')).resolves.toEqual({ echoed: { op: 'catalog.get', args: {}, token: null } })
    postMessage.mockRejectedValueOnce(new Error('conflict: Changed elsewhere.'))
    await expect(callCore('leads.update', { id: 1 })).rejects.toMatchObject({ code: 'conflict', message: 'Changed elsewhere.' })
    postMessage.mockRejectedValueOnce('invalid args `args` for command `crm`: missing field')
    await expect(callCore('x.y')).rejects.toMatchObject({ code: 'error' })
    expect(fetch).not.toHaveBeenCalled()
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
