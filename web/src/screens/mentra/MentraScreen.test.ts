// Sending a question on Mentra's page against a stand-in core: what a failure gives back,
// a second send while one is in flight, and which conversation a reply selects.
import { VueQueryPlugin } from '@tanstack/vue-query'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { engine, fakeCore, offline } from '../../test/fakeCore'

// jsdom lays nothing out, so it has no element scrolling
Element.prototype.scrollTo ??= function () {}

let core = fakeCore({})
vi.mock('../../api/core', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../api/core')>()),
  callCore: (op: string, args: unknown) => core.impl(op, args),
}))

const { default: MentraScreen } = await import('./MentraScreen.vue')
const { i18nPlugin } = await import('../../i18n')
const { toasts } = await import('../../feedback/toasts')
const { makeQueryClient } = await import('../../boot/bootPage')

const conversation = (id: number, title: string) => ({
  id,
  title,
  preview: 'An answer',
  updated_at: '2026-12-08T11:53:00Z',
  messages: [
    { id: id * 10, role: 'user', content: title, source: 'local', created_at: '2026-12-08T11:53:00Z' },
    { id: id * 10 + 1, role: 'assistant', content: '**An** answer', source: 'local', created_at: '2026-12-08T11:53:01Z' },
  ],
})

function base(extra: Record<string, unknown> = {}) {
  return fakeCore({
    'ai.conversations': [],
    'ai.status': { mode: 'local', centre: null },
    'ai.insights': [],
    'ai.conversation': (a: { id: number }) => conversation(a.id, `Question ${a.id}`),
    ...extra,
  })
}

async function mountPage(path = '/mentra') {
  const pinia = createPinia()
  setActivePinia(pinia)
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:rest(.*)*', component: { render: () => null } }] })
  await router.push(path)
  const wrapper = mount(MentraScreen, {
    attachTo: document.body,
    global: { plugins: [pinia, router, i18nPlugin, [VueQueryPlugin, { queryClient: makeQueryClient() }]] },
  })
  await flushPromises()
  return { wrapper, router }
}

const box = (w: Awaited<ReturnType<typeof mountPage>>['wrapper']) => w.find<HTMLTextAreaElement>('[data-question]')
const asks = () => core.calls.filter((c) => c.op === 'ai.ask')

beforeEach(() => {
  document.body.innerHTML = ''
  for (const t of [...toasts.list]) toasts.dismiss(t.id)
})

describe('an opened conversation', () => {
  // first in the file, so that the answers' renderer is not loaded yet
  it('draws its answers only once their renderer is in, never as bare text', async () => {
    core = base()
    const bare: string[] = []
    const watch = new MutationObserver(() => {
      for (const a of document.querySelectorAll('[data-role="assistant"]')) if (!a.querySelector('strong')) bare.push(a.textContent ?? '')
    })
    watch.observe(document.body, { childList: true, subtree: true, characterData: true })
    const { wrapper } = await mountPage('/mentra?c=4')
    await vi.waitFor(() => expect(wrapper.find('[data-role="assistant"] strong').text()).toBe('An'))
    watch.disconnect()
    expect(bare).toEqual([])
  })
})

describe('a failed question', () => {
  it.each([
    ['the core refused it', engine('invalid', 'The question is longer than 2,000 characters.'), 'The question is longer than 2,000 characters.'],
    ['the core is not running', offline(), 'crm.mentra.failed'],
  ])('puts the text back and tells why when %s', async (_name, failure, toast) => {
    core = base({ 'ai.ask': failure })
    const { wrapper, router } = await mountPage()
    await box(wrapper).setValue('  Who should I call first?  ')
    await box(wrapper).trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(asks().map((c) => c.args)).toEqual([{ text: 'Who should I call first?', conversation_id: null }])
    expect(box(wrapper).element.value).toBe('Who should I call first?')
    expect(toasts.list.map((t) => [t.tone, t.title])).toEqual([['error', toast]])
    expect(router.currentRoute.value.query.c).toBeUndefined()
    expect(wrapper.find('[data-role="user"]').exists()).toBe(false)
  })

  it('keeps a new draft typed while it was in flight', async () => {
    let fail!: (e: Error) => void
    core = base({ 'ai.ask': () => new Promise((_, reject) => (fail = reject)) })
    const { wrapper } = await mountPage()
    await box(wrapper).setValue('First question')
    await box(wrapper).trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(wrapper.find('[data-pending]').text()).toBe('First question')
    await box(wrapper).setValue('A second thought')
    fail(engine('busy', 'Mentra is taking too long to answer. Try again in a minute.'))
    await flushPromises()
    expect(box(wrapper).element.value).toBe('A second thought')
    expect(wrapper.find('[data-pending]').exists()).toBe(false)
  })
})

describe('sending', () => {
  it('adds a line with Shift+Enter, and sends nothing more while a question is in flight', async () => {
    let answer!: (v: unknown) => void
    core = base({ 'ai.ask': () => new Promise((resolve) => (answer = resolve)) })
    const { wrapper, router } = await mountPage('/mentra?c=3')
    await box(wrapper).setValue('hello')
    await box(wrapper).trigger('keydown', { key: 'Enter', shiftKey: true })
    expect(asks()).toHaveLength(0)
    await box(wrapper).trigger('keydown', { key: 'Enter' })
    await flushPromises()
    await box(wrapper).setValue('again')
    await box(wrapper).trigger('keydown', { key: 'Enter' })
    // the welcome of a new question, while the question of conversation 3 is still out
    await router.push('/mentra')
    await flushPromises()
    const suggestion = wrapper.find('[data-suggestion]')
    expect(suggestion.attributes('disabled')).toBeDefined()
    await suggestion.trigger('click')
    await flushPromises()
    expect(asks().map((c) => c.args)).toEqual([{ text: 'hello', conversation_id: 3 }])
    answer({ conversation: conversation(3, 'hello'), reply: conversation(3, 'hello').messages[1] })
    await flushPromises()
    expect(box(wrapper).element.value).toBe('again')
    expect(router.currentRoute.value.query.c).toBeUndefined()
  })

  it('selects the new conversation from the reply without fetching it again, and refreshes the list', async () => {
    core = base({ 'ai.ask': { conversation: conversation(7, 'hello'), reply: conversation(7, 'hello').messages[1] } })
    const { wrapper, router } = await mountPage()
    await box(wrapper).setValue('hello')
    await wrapper.find('[data-send]').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.query.c).toBe('7')
    expect(wrapper.findAll('[data-role]').map((m) => m.attributes('data-role'))).toEqual(['user', 'assistant'])
    expect(wrapper.find('[data-role="assistant"] strong').text()).toBe('An')
    expect(core.ops().filter((op) => op === 'ai.conversation')).toHaveLength(0)
    expect(core.ops().filter((op) => op === 'ai.conversations')).toHaveLength(2)
  })

  it('does not take the selection when another conversation was opened meanwhile', async () => {
    let answer!: (v: unknown) => void
    core = base({ 'ai.ask': () => new Promise((resolve) => (answer = resolve)) })
    const { wrapper, router } = await mountPage()
    await box(wrapper).setValue('hello')
    await box(wrapper).trigger('keydown', { key: 'Enter' })
    await flushPromises()
    await router.push('/mentra?c=3')
    await flushPromises()
    expect(wrapper.find('[data-pending]').exists()).toBe(false)
    answer({ conversation: conversation(7, 'hello'), reply: conversation(7, 'hello').messages[1] })
    await flushPromises()
    expect(router.currentRoute.value.query.c).toBe('3')
    expect(wrapper.find('[data-role="user"]').text()).toBe('Question 3')
  })
})
