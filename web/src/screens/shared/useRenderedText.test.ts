import { QueryClient, VueQueryPlugin } from '@tanstack/vue-query'
import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, ref, type ComputedRef } from 'vue'
import { fakeCore, type Args } from '../../test/fakeCore'
import type { MessageText, RenderedTextOptions } from './useRenderedText'

let core = fakeCore({})
vi.mock('../../api/core', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../api/core')>()),
  callCore: (op: string, args: unknown) => core.impl(op, args),
}))
const { useRenderedText } = await import('./useRenderedText')

afterEach(() => vi.useRealTimers())

function preview(text: MessageText, options: Partial<RenderedTextOptions> = {}) {
  core = fakeCore({ 'templates.render': (a: Args) => ({ subject: null, body: String(a.body).replace('{{name}}', 'Zarina') }) })
  const typed = ref(text)
  const leadId = ref<number | null>(9)
  const held: { shown?: ComputedRef<MessageText> } = {}
  mount(
    defineComponent(() => {
      held.shown = useRenderedText({ leadId: () => leadId.value, text: () => typed.value, ...options }).shown
      return () => h('p')
    }),
    { global: { plugins: [[VueQueryPlugin, { queryClient: new QueryClient({ defaultOptions: { queries: { retry: false } } }) }]] } },
  )
  return { typed, leadId, shown: () => held.shown!.value }
}

describe('useRenderedText', () => {
  it('shows a text without placeholders as typed, and asks the core for nothing', async () => {
    const p = preview({ subject: '', body: 'See you on Saturday' })
    await flushPromises()
    expect([p.shown().body, core.ops()]).toEqual(['See you on Saturday', []])
  })

  it('fills the placeholders for the lead once typing has settled, asking once for the last text', async () => {
    vi.useFakeTimers()
    const p = preview({ subject: '', body: 'Hello' }, { settleMs: 250 })
    p.typed.value = { subject: '', body: 'Hello {{name}}' }
    await vi.advanceTimersByTimeAsync(100)
    p.typed.value = { subject: '', body: 'Hello {{name}}!' }
    await vi.advanceTimersByTimeAsync(200)
    expect(core.ops()).toEqual([])
    await vi.advanceTimersByTimeAsync(100)
    await vi.waitFor(() => expect(p.shown().body).toBe('Hello Zarina!'))
    expect(core.calls).toEqual([{ op: 'templates.render', args: { lead_id: 9, subject: null, body: 'Hello {{name}}!' } }])
  })

  it('shows the typed text without a lead or while it may not ask', async () => {
    const p = preview({ subject: '', body: 'Hello {{name}}' }, { active: () => false })
    await flushPromises()
    expect([p.shown().body, core.ops()]).toEqual(['Hello {{name}}', []])
    const q = preview({ subject: '', body: 'Hello {{name}}' })
    q.leadId.value = null
    await flushPromises()
    expect(q.shown().body).toBe('Hello {{name}}')
  })
})
