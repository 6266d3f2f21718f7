// The sync indicator: hidden outside a linked workspace, its pill texts, and "Sync now"
// with its success toast only for an answer that is up to date, a warning for any other.
import { QueryClient, VueQueryPlugin } from '@tanstack/vue-query'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { engine, fakeCore } from '../test/fakeCore'
import type { WorkspaceStatus } from '../api'
import { aWorkspace } from '../test/records'

let core = fakeCore({})
vi.mock('../api/core', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../api/core')>()),
  callCore: (op: string, args: unknown) => core.impl(op, args),
}))

const { syncView } = await import('./sync')
const { default: SyncIndicator } = await import('./SyncIndicator.vue')
const { i18nPlugin, loadLanguage, registerMessageBundles } = await import('../i18n')
const { loadFeatureBundles } = await import('../i18n/bundles')
const { useCrm } = await import('../stores/crm')
const { toasts } = await import('../feedback/toasts')

// Waits on a condition, never on a set time; the bound only stops a run that is stuck.
const WAIT = { timeout: 15_000, interval: 20 }

const centre = (sync: Partial<WorkspaceStatus['sync']> | undefined, mode: WorkspaceStatus['mode'] = 'centre'): WorkspaceStatus =>
  ({
    ...aWorkspace({ mode, centre: { name: 'Kelvara Academy', url: 'https://kelvara.example' } }),
    // a status without its sync part, as an older core answered
    sync: sync ? { state: 'idle', pending: 0, last_at: null, error: '', ...sync } : undefined,
  }) as WorkspaceStatus

describe('syncView', () => {
  it.each<[string, WorkspaceStatus | null, boolean, boolean, string]>([
    ['no status yet', null, false, false, 'off'],
    ['the sample workspace', centre({ state: 'off' }, 'sample'), false, false, 'off'],
    ['a linked workspace without sync', centre(undefined), false, false, 'off'],
    ['a linked workspace with sync off', centre({ state: 'off' }), false, false, 'off'],
    ['idle', centre({ state: 'idle' }), false, true, 'idle'],
    ['offline while its own sync runs', centre({ state: 'offline' }), true, true, 'syncing'],
  ])('%s', (_name, status, running, visible, state) => {
    const v = syncView(status, running)
    expect([v.visible, v.state]).toEqual([visible, state])
  })
})

describe('SyncIndicator', () => {
  beforeEach(async () => {
    registerMessageBundles(loadFeatureBundles)
    await loadLanguage('en')
    setActivePinia(createPinia())
  })
  afterEach(() => {
    for (const x of [...toasts.list]) toasts.dismiss(x.id)
    document.body.innerHTML = ''
  })

  async function show(status: WorkspaceStatus) {
    const pinia = createPinia()
    setActivePinia(pinia)
    const crm = useCrm()
    crm.setWorkspace(status)
    const wrapper = mount(SyncIndicator, {
      attachTo: document.body,
      global: { plugins: [pinia, i18nPlugin, [VueQueryPlugin, { queryClient: new QueryClient() }]] },
    })
    await flushPromises()
    return { wrapper, crm }
  }
  const trigger = () => document.querySelector('[data-sync-state]') as HTMLElement | null

  it.each<[string, Partial<NonNullable<WorkspaceStatus['sync']>>, string]>([
    ['offline with 3 waiting', { state: 'offline', pending: 3 }, 'Offline · 3 changes waiting'],
    ['offline with 1 waiting', { state: 'offline', pending: 1 }, 'Offline · 1 change waiting'],
    ['offline with none waiting', { state: 'offline', pending: 0 }, 'Offline'],
    ['an error without a text', { state: 'error', error: '' }, 'Could not sync'],
    ['an error with a text', { state: 'error', error: 'The centre refused the key.' }, 'The centre refused the key.'],
    ['an error with 2 waiting', { state: 'error', pending: 2, error: 'The centre had a problem answering (502).' }, '2 changes waiting · The centre had a problem answering (502).'],
  ])('reads %s', async (_name, sync, text) => {
    await show(centre(sync))
    expect(trigger()?.textContent?.trim()).toBe(text)
  })

  it('draws nothing for a workspace that is not linked', async () => {
    const { wrapper } = await show(centre({ state: 'off' }, 'sample'))
    expect(trigger()).toBeNull()
    expect(wrapper.html()).not.toContain('data-sync')
  })

  it.each<[string, unknown, string[]]>([
    ['up to date', centre({ state: 'idle', last_at: '2026-12-08T11:53:00Z' }), ['success: Up to date with Kelvara Academy']],
    ['still offline', centre({ state: 'offline', pending: 2, error: 'The centre cannot be reached.' }), ['warning: The centre cannot be reached.']],
    ['offline without a message', centre({ state: 'offline', pending: 2 }), ['warning: Offline']],
    ['in error', centre({ state: 'error', error: 'The centre refused the key.' }), ['warning: The centre refused the key.']],
    ['a failure', engine('offline', 'no route'), ['error: The centre cannot be reached. Check the internet connection, then try again.']],
  ])('"Sync now" ending %s', async (_name, answer, shown) => {
    core = fakeCore({ 'workspace.sync_now': answer, 'workspace.status': centre({ state: 'error', error: 'after' }) })
    const { crm } = await show(centre({ state: 'idle', pending: 1 }))
    trigger()!.click()
    // the first popover of a run takes a while to draw on a busy machine: wait for its button
    const syncNow = await vi.waitFor(() => {
      const b = document.querySelector<HTMLButtonElement>('[data-sync-now]')
      if (!b) throw new Error('the details are not open yet')
      return b
    }, WAIT)
    syncNow.click()
    // the run is over once the indicator has taken the answer (or the status read after a failure)
    await vi.waitFor(() => {
      if (answer instanceof Error) {
        expect(core.ops()).toEqual(['workspace.sync_now', 'workspace.status'])
        expect(crm.workspace?.sync?.state).toBe('error')
      } else {
        expect(core.ops()).toEqual(['workspace.sync_now'])
        expect(crm.workspace).toEqual(answer)
      }
      expect(syncNow.getAttribute('aria-busy')).toBeNull()
    }, WAIT)
    expect(toasts.list.map((x) => `${x.tone}: ${x.title}`)).toEqual(shown)
  })
})
