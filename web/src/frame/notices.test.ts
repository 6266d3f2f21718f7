// The notices drawer: the empty state, choosing read and unread notices, and marking all read.
import { QueryClient, VueQueryPlugin } from '@tanstack/vue-query'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, ref } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { fakeCore } from '../test/fakeCore'

let core = fakeCore({})
vi.mock('../api/core', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../api/core')>()),
  callCore: (op: string, args: unknown) => core.impl(op, args),
}))

const { default: NoticeDrawer } = await import('./NoticeDrawer.vue')
const { i18nPlugin, loadLanguage, registerMessageBundles } = await import('../i18n')
const { loadFeatureBundles } = await import('../i18n/bundles')

const notice = (id: number, read: boolean, lead_id: number | null) => ({
  id, kind: 'lead.created', title: `Notice ${id}`, body: '', lead_id, read, created_at: '2026-12-08T11:53:00Z',
})

async function openDrawer() {
  const open = ref(true)
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:rest(.*)*', component: { render: () => null } }] })
  await router.push('/leads')
  const Host = defineComponent(() => () => h(NoticeDrawer, { open: open.value, 'onUpdate:open': (v: boolean) => (open.value = v) }))
  mount(Host, {
    attachTo: document.body,
    global: { plugins: [createPinia(), router, i18nPlugin, [VueQueryPlugin, { queryClient: new QueryClient() }]] },
  })
  await flushPromises()
  return { open, router }
}
const rows = () => [...document.querySelectorAll<HTMLElement>('[data-notice]')]
const readAll = () => document.querySelector<HTMLElement>('[data-notices-read-all]')

describe('NoticeDrawer', () => {
  beforeEach(async () => {
    registerMessageBundles(loadFeatureBundles)
    await loadLanguage('en')
    setActivePinia(createPinia())
  })
  afterEach(() => {
    document.body.innerHTML = ''
  })

  it('shows the caught-up state and no "Mark all read" for an empty list', async () => {
    core = fakeCore({ 'notices.list': [] })
    await openDrawer()
    expect(document.body.textContent).toContain('You are all caught up')
    expect(readAll()).toBeNull()
  })

  it('does nothing for a read notice without a lead; marks an unread one read and opens its lead', async () => {
    core = fakeCore({ 'notices.list': [notice(2, false, 41), notice(1, true, null)], 'notices.read': null })
    const { open, router } = await openDrawer()
    rows()[1].click()
    await flushPromises()
    expect(core.ops()).toEqual(['notices.list'])
    expect(open.value).toBe(true)
    rows()[0].click()
    await flushPromises()
    expect(core.calls.find((c) => c.op === 'notices.read')?.args).toEqual({ id: 2 })
    expect(open.value).toBe(false)
    expect(router.currentRoute.value.fullPath).toBe('/leads?lead=41')
  })

  it('marks all read with a null id and loads the list again', async () => {
    let unread = true
    core = fakeCore({ 'notices.list': () => [notice(3, !unread, null)], 'notices.read': () => ((unread = false), null) })
    await openDrawer()
    readAll()!.click()
    await flushPromises()
    expect(core.calls.filter((c) => c.op === 'notices.read').map((c) => c.args)).toEqual([{ id: null }])
    expect(core.ops().filter((o) => o === 'notices.list')).toHaveLength(2)
    expect(readAll()).toBeNull()
  })
})
