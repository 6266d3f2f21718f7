// The centre and channels sections of a linked device against a stand-in core: what the
// centre has switched on, unlinking with the changes that would be lost, who may unlink,
// and "Sync now" from Settings.
import { QueryClient, VueQueryPlugin } from '@tanstack/vue-query'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { engine, fakeCore } from '../../test/fakeCore'
import type { Features, WorkspaceStatus } from '../../api'
import { aWorkspace } from '../../test/records'

let core = fakeCore({})
vi.mock('../../api/core', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../api/core')>()),
  callCore: (op: string, args: unknown) => core.impl(op, args),
}))

const { default: CentreSection } = await import('./CentreSection.vue')
const { default: ChannelsSection } = await import('./ChannelsSection.vue')
const { i18nPlugin, loadLanguage, registerMessageBundles } = await import('../../i18n')
const { loadFeatureBundles } = await import('../../i18n/bundles')
const { useCrm } = await import('../../stores/crm')
const { toasts } = await import('../../feedback/toasts')
const { confirmQueue, settleConfirm } = await import('../../feedback/confirm')
const { hasToken, setToken } = await import('../../api/core')

const WAIT = { timeout: 10_000, interval: 20 }
const NONE: Features = { ai: false, sms: false, email: false, push: false, recordings: false, transcription: false }

const linked = (pending: number, features: Partial<Features> = {}): WorkspaceStatus =>
  aWorkspace({
    mode: 'centre',
    centre: { name: 'Kelvara Academy', url: 'https://kelvara.example' },
    features: { ...NONE, ...features },
    sync: { state: 'idle', pending, last_at: null, error: '' },
  })

async function mountSection(component: unknown, status: WorkspaceStatus, role: 'admin' | 'agent' = 'admin') {
  const pinia = createPinia()
  setActivePinia(pinia)
  const crm = useCrm()
  crm.setWorkspace(status)
  crm.user = { id: 1, username: 'malika', full_name: 'Malika Karimova', role } as never
  setToken('token-1')
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/settings/:section?', name: 'settings', component: { render: () => null } },
      { path: '/welcome', name: 'welcome', component: { render: () => null } },
    ],
  })
  await router.push('/settings/centre')
  const wrapper = mount(component as never, {
    attachTo: document.body,
    global: { plugins: [pinia, router, i18nPlugin, [VueQueryPlugin, { queryClient: new QueryClient() }]] },
  })
  await flushPromises()
  return { wrapper, router, crm }
}

/** The question now asked (a settled one stays first a moment while its dialog closes). */
const nextQuestion = () =>
  vi.waitFor(() => {
    const first = confirmQueue.first
    if (!first || first.settled) throw new Error('no open question yet')
    return first
  }, WAIT)
const shownToasts = () => toasts.list.map((x) => `${x.tone}: ${x.title}`)

beforeEach(async () => {
  registerMessageBundles(loadFeatureBundles)
  await loadLanguage('en')
})
afterEach(() => {
  for (const x of [...toasts.list]) toasts.dismiss(x.id)
  const open = confirmQueue.first
  if (open && !open.settled) settleConfirm(open.id, null)
  document.body.innerHTML = ''
})

describe('centre section of a linked device', () => {
  it('shows the centre, the changes waiting and each feature with its on or off text', async () => {
    core = fakeCore({})
    const { wrapper } = await mountSection(CentreSection, linked(3, { sms: true, recordings: true }))
    expect(wrapper.find('[data-centre-name]').text()).toBe('Kelvara Academy')
    expect(wrapper.find('[data-centre-url]').text()).toBe('https://kelvara.example')
    expect(wrapper.find('[data-centre-last]').text()).toBe('Last exchange with the centre: Not yet · 3 changes waiting to be sent')
    const rows = wrapper.findAll('[data-feature]').map((r) => [r.attributes('data-feature'), r.find('.feature__desc').text(), r.find('.ui-pill').text()])
    expect(rows).toEqual([
      ['ai', 'Mentra through the centre is off: the analyst on this device answers instead. Your Orrinvale administrator switches it on.', 'Off'],
      ['sms', "Text messages go out through your centre's SMS account.", 'On'],
      ['email', "E-mail is not switched on for this centre yet: your Orrinvale administrator adds the mail server's details on the server.", 'Off'],
      ['push', 'Phone notifications are off: families see messages when they open the Orrinvale app.', 'Off'],
      ['recordings', 'Calls recorded in the phone app go to the centre to be graded.', 'On'],
      ['transcription', 'The server has no speech-to-text yet: recordings wait until it is added.', 'Off'],
    ])
  })

  it('offers unlinking to leadership only', async () => {
    core = fakeCore({})
    const agent = await mountSection(CentreSection, linked(0), 'agent')
    expect(agent.wrapper.find('[data-centre-sync]').exists()).toBe(true)
    expect(agent.wrapper.find('[data-centre-unlink]').exists()).toBe(false)
    agent.wrapper.unmount()
    const admin = await mountSection(CentreSection, linked(0), 'admin')
    expect(admin.wrapper.find('[data-centre-unlink]').exists()).toBe(true)
  })

  const unlinkText =
    "The centre's leads, calls, messages and settings are removed from this device, and everyone is signed out here. Nothing is deleted at the centre: Vendrel, Tamsel and the team's other devices keep everything."
  it.each<[number, string]>([
    [0, unlinkText],
    [1, `${unlinkText} 1 change made here has not reached the centre yet and will be lost.`],
    [3, `${unlinkText} 3 changes made here have not reached the centre yet and will be lost.`],
  ])('asks before unlinking with %i changes waiting, then lands on the welcome page', async (pending, message) => {
    core = fakeCore({ 'workspace.unlink': { mode: 'new', centre: null, sync: { state: 'off', pending: 0, last_at: null, error: '' } } })
    const { wrapper, router, crm } = await mountSection(CentreSection, linked(pending))
    await wrapper.find('[data-centre-unlink]').trigger('click')
    const asked = await nextQuestion()
    expect([asked.request.title, asked.request.message, asked.request.confirmLabel, asked.request.tone])
      .toEqual(['Unlink this device from Kelvara Academy?', message, 'Unlink', 'danger'])
    settleConfirm(asked.id, { reason: '' })
    await vi.waitFor(() => expect(router.currentRoute.value.name).toBe('welcome'), WAIT)
    expect(core.ops()).toEqual(['workspace.unlink'])
    expect([hasToken(), crm.user, crm.workspace?.mode]).toEqual([false, null, 'new'])
    expect(shownToasts()).toEqual(['success: This device is no longer linked to Kelvara Academy'])
  })

  it('stays on the page when unlinking fails or is cancelled', async () => {
    core = fakeCore({ 'workspace.unlink': engine('error', 'The database is locked.') })
    const { wrapper, router, crm } = await mountSection(CentreSection, linked(0))
    await wrapper.find('[data-centre-unlink]').trigger('click')
    settleConfirm((await nextQuestion()).id, null)
    await flushPromises()
    expect(core.ops()).toEqual([])

    await wrapper.find('[data-centre-unlink]').trigger('click')
    settleConfirm((await nextQuestion()).id, { reason: '' })
    await vi.waitFor(() => expect(shownToasts()).toEqual(['error: The database is locked.']), WAIT)
    expect(router.currentRoute.value.name).toBe('settings')
    expect([hasToken(), crm.workspace?.mode]).toEqual([true, 'centre'])
  })

  it.each<[string, unknown, string[], string[]]>([
    ['up to date', linked(0), ['workspace.sync_now'], ['success: Up to date with Kelvara Academy']],
    ['still offline', { ...linked(2), sync: { state: 'offline', pending: 2, last_at: null, error: 'The centre cannot be reached.' } },
      ['workspace.sync_now'], ['warning: The centre cannot be reached.']],
    // Unlike the indicator, the section does not read the status again after a failure.
    ['a failure', engine('offline', 'no route'), ['workspace.sync_now'], ['error: The centre cannot be reached. Check the internet connection, then try again.']],
  ])('"Sync now" ending %s', async (_name, answer, ops, shown) => {
    core = fakeCore({ 'workspace.sync_now': answer, 'workspace.status': linked(0) })
    const { wrapper } = await mountSection(CentreSection, linked(2))
    await wrapper.find('[data-centre-sync]').trigger('click')
    await vi.waitFor(() => expect(shownToasts()).toEqual(shown), WAIT)
    expect(core.ops()).toEqual(ops)
  })
})

describe('channels section of a linked device', () => {
  it.each<[string, Partial<Features>, Array<[string, string, string[]]>]>([
    ['nothing switched on', {}, [
      ['app', 'On', ["Messages arrive in the family's Orrinvale app, where they can answer.",
        'Phone notifications are off: families see messages when they open the Orrinvale app.',
        'A family that has not signed in to the Orrinvale app yet cannot get app messages: send an SMS instead.']],
      ['sms', 'Off', ['SMS is not switched on for this centre yet: your Orrinvale administrator adds the SMS account on the server.']],
      ['email', 'Off', ["E-mail is not switched on for this centre yet: your Orrinvale administrator adds the mail server's details on the server."]],
    ]],
    ['everything on', { sms: true, email: true, push: true }, [
      ['app', 'On', ["Messages arrive in the family's Orrinvale app, where they can answer.",
        'Families get a notification on their phone for each message in the Orrinvale app.',
        'A family that has not signed in to the Orrinvale app yet cannot get app messages: send an SMS instead.']],
      ['sms', 'On', ["Text messages go out through your centre's SMS account."]],
      ['email', 'On', ["E-mails go out through your centre's mail server."]],
    ]],
  ])('shows each channel as the centre has it: %s', async (_name, features, rows) => {
    core = fakeCore({})
    const { wrapper } = await mountSection(ChannelsSection, linked(0, features), 'agent')
    expect(wrapper.find('.scard__desc').text()).toBe("How messages reach families from Kelvara Academy. These are set on the centre's Orrinvale server.")
    const shown = wrapper.findAll('[data-channel]').map((c) => [
      c.attributes('data-channel'), c.find('.ui-pill').text(), c.findAll('.channel__desc').map((d) => d.text()),
    ])
    expect(shown).toEqual(rows)
    expect(wrapper.findAll('input, [role="switch"]')).toHaveLength(0)
    expect(wrapper.find('[data-channels-more]').attributes('href')).toBe('/settings/centre')
  })
})
