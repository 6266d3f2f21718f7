import { afterEach, describe, expect, it, vi } from 'vitest'
import { CHECK_MS, createVersionCheck } from './version'

afterEach(() => {
  vi.unstubAllGlobals()
})

function answer(build: string) {
  return vi.fn<(url?: string) => Promise<Response>>(async () => new Response(JSON.stringify({ build })))
}

describe('version check', () => {
  it('does nothing for the page’s own build and marks a different one stale for good', async () => {
    let now = 1_000
    const vc = createVersionCheck('20261209135043', () => now)
    const fetch = answer('20261209135043')
    vi.stubGlobal('fetch', fetch)
    now += CHECK_MS
    await vc.check()
    expect(vc.stale.value).toBe(false)
    expect((fetch.mock.calls[0] as unknown[])[0]).toBe(`/version.json?t=${now}`)

    vi.stubGlobal('fetch', answer('20270101000000'))
    now += CHECK_MS
    await vc.check()
    expect(vc.stale.value).toBe(true)
    const after = vi.fn()
    vi.stubGlobal('fetch', after)
    now += CHECK_MS
    await vc.check()
    expect(after).not.toHaveBeenCalled()
  })

  it('asks no more than once in ten minutes and not while the window is hidden', async () => {
    let now = 0
    const vc = createVersionCheck('1', () => now)
    const fetch = answer('1')
    vi.stubGlobal('fetch', fetch)
    now = CHECK_MS - 1
    await vc.check()
    expect(fetch).not.toHaveBeenCalled()
    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden')
    now = CHECK_MS
    await vc.check()
    expect(fetch).not.toHaveBeenCalled()
    visibility.mockReturnValue('visible')
    await vc.check()
    expect(fetch).toHaveBeenCalledTimes(1)
  })
})
