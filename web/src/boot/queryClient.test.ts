import { afterEach, describe, expect, it, vi } from 'vitest'
import { EngineError } from '../api/core'
import { toasts } from '../feedback/toasts'
import { makeQueryClient } from './bootPage'

afterEach(() => {
  for (const t of [...toasts.list]) toasts.dismiss(t.id)
})

describe('query cache defaults', () => {
  it('shows a failed change as an error toast with the core’s message, once, without retrying', async () => {
    const client = makeQueryClient()
    const fn = vi.fn(async () => Promise.reject(new EngineError('conflict', 'Changed elsewhere.')))
    await client.getMutationCache().build(client, { mutationFn: fn }).execute(undefined).catch(() => {})
    expect(fn).toHaveBeenCalledTimes(1)
    expect(toasts.list.map((t) => [t.tone, t.title])).toEqual([['error', 'Changed elsewhere.']])
  })

  it('uses the generic text for other failures, and stays quiet when the change handles its own failure', async () => {
    const client = makeQueryClient()
    await client.getMutationCache().build(client, { mutationFn: async () => Promise.reject(new TypeError('x')) }).execute(undefined).catch(() => {})
    expect(toasts.list.map((t) => t.title)).toEqual(['crm.common.failed'])
    const own = vi.fn()
    await client
      .getMutationCache()
      .build(client, { mutationFn: async () => Promise.reject(new EngineError('invalid', 'No.')), onError: own })
      .execute(undefined)
      .catch(() => {})
    expect(own).toHaveBeenCalledTimes(1)
    expect(toasts.list).toHaveLength(1)
  })
})
