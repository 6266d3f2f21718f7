// The welcome and sign-in pages against a stand-in core: the new-password step, what a
// failure keeps and empties, and where a success goes.
import { QueryClient, VueQueryPlugin } from '@tanstack/vue-query'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { engine, fakeCore } from '../../test/fakeCore'
import { aWorkspace } from '../../test/records'

let core = fakeCore({})
vi.mock('../../api/core', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../api/core')>()),
  callCore: (op: string, args: unknown) => core.impl(op, args),
}))

const { default: Welcome } = await import('./WelcomeScreen.vue')
const { default: SignIn } = await import('./SignIn.vue')
const { i18nPlugin } = await import('../../i18n')
const { useCrm } = await import('../../stores/crm')
const { setToken } = await import('../../api/core')

const user = { id: 2, username: 'aziz', full_name: 'Aziz', role: 'agent' }
const lists = { 'catalog.get': { stages: [], sources: [], courses: [], users: [] }, 'settings.get': {}, 'workspace.status': { mode: 'centre' } }

async function mountPage(component: unknown, path: string, before?: (crm: ReturnType<typeof useCrm>) => void) {
  const pinia = createPinia()
  setActivePinia(pinia)
  before?.(useCrm())
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', name: 'home', component: { render: () => null } },
      { path: '/welcome', name: 'welcome', component: { render: () => null } },
      { path: '/sign-in', name: 'sign-in', component: { render: () => null } },
      { path: '/:rest(.*)*', component: { render: () => null } },
    ],
  })
  await router.push(path)
  const wrapper = mount(component as never, {
    attachTo: document.body,
    global: { plugins: [pinia, router, i18nPlugin, [VueQueryPlugin, { queryClient: new QueryClient() }]] },
  })
  await flushPromises()
  return { wrapper, router, crm: useCrm() }
}

const field = (w: VueWrapper, name: string) => w.find(`input[data-field="${name}"]`)
const submit = (w: VueWrapper) => w.find('button[data-submit]')
const passwordInputs = (w: VueWrapper) => w.findAll('.ui-newpw input')

beforeEach(() => {
  setToken(null)
  document.body.innerHTML = ''
})

describe('welcome page', () => {
  it('keeps the submit off for an address of blanks', async () => {
    core = fakeCore({})
    const { wrapper } = await mountPage(Welcome, '/welcome')
    await field(wrapper, 'address').setValue('   ')
    await field(wrapper, 'username').setValue('lola')
    await field(wrapper, 'password').setValue('secret')
    expect(submit(wrapper).attributes('disabled')).toBeDefined()
  })

  it('asks for a new password on password_change, sends it next time, and goes home on success', async () => {
    core = fakeCore({ ...lists, 'workspace.link_centre': engine('password_change', 'Choose a new password.') })
    const { wrapper, router, crm } = await mountPage(Welcome, '/welcome')
    await field(wrapper, 'address').setValue(' kelvara.uz ')
    await field(wrapper, 'username').setValue(' lola ')
    await field(wrapper, 'password').setValue('one-time')
    await wrapper.find('form').trigger('submit')
    await flushPromises()

    expect(core.calls[0].args).toEqual({ url: 'kelvara.uz', username: 'lola', password: 'one-time' })
    expect(wrapper.find('[data-error]').text()).toContain('crm.workspace.error.passwordChange')
    expect((field(wrapper, 'address').element as HTMLInputElement).value.trim()).toBe('kelvara.uz')
    expect((field(wrapper, 'password').element as HTMLInputElement).value).toBe('one-time')
    expect(submit(wrapper).text()).toContain('crm.workspace.newPassword.submit')
    expect(submit(wrapper).attributes('disabled')).toBeDefined()

    const [fresh, again] = passwordInputs(wrapper)
    await fresh.setValue('a'.repeat(9))
    await again.setValue('a'.repeat(9))
    expect(submit(wrapper).attributes('disabled')).toBeDefined()
    await fresh.setValue('new-password-1')
    await again.setValue('new-password-1')
    expect(submit(wrapper).attributes('disabled')).toBeUndefined()

    core.set('workspace.link_centre', { status: { mode: 'centre', centre: { name: 'Kelvara', url: 'https://kelvara.uz' } }, user, token: 'tok' })
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(core.calls.filter((c) => c.op === 'workspace.link_centre')[1].args).toEqual({
      url: 'kelvara.uz', username: 'lola', password: 'one-time', new_password: 'new-password-1',
    })
    expect(crm.user?.id).toBe(2)
    expect(router.currentRoute.value.path).toBe('/')
  })

  it('empties the passwords and leaves the step on any other failure; editing the username ends the step', async () => {
    core = fakeCore({ 'workspace.link_centre': engine('password_weak', 'Too easy.') })
    const { wrapper } = await mountPage(Welcome, '/welcome')
    await field(wrapper, 'address').setValue('kelvara.uz')
    await field(wrapper, 'username').setValue('lola')
    await field(wrapper, 'password').setValue('one-time')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(passwordInputs(wrapper)).toHaveLength(2)
    await passwordInputs(wrapper)[0].setValue('weakweakweak')
    await passwordInputs(wrapper)[1].setValue('weakweakweak')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(passwordInputs(wrapper)).toHaveLength(2) // password_weak keeps the box and its contents
    expect((passwordInputs(wrapper)[0].element as HTMLInputElement).value).toBe('weakweakweak')

    core.set('workspace.link_centre', engine('offline', 'The centre cannot be reached.'))
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(wrapper.find('[data-error]').text()).toContain('crm.workspace.error.offline')
    expect(passwordInputs(wrapper)).toHaveLength(0)
    expect((field(wrapper, 'password').element as HTMLInputElement).value).toBe('')

    core.set('workspace.link_centre', engine('password_change', ''))
    await field(wrapper, 'password').setValue('one-time')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(passwordInputs(wrapper)).toHaveLength(2)
    await field(wrapper, 'username').setValue('lolo')
    expect(passwordInputs(wrapper)).toHaveLength(0)
  })

  it('starts the sample, keeps the new status and goes to sign-in', async () => {
    core = fakeCore({ 'workspace.start_sample': { mode: 'sample' } })
    const { wrapper, router, crm } = await mountPage(Welcome, '/welcome')
    await wrapper.find('button[data-start-sample]').trigger('click')
    await flushPromises()
    expect(core.calls[0]).toEqual({ op: 'workspace.start_sample', args: {} })
    expect(crm.mode).toBe('sample')
    expect(router.currentRoute.value.name).toBe('sign-in')
  })
})

describe('sign-in page', () => {
  const accounts = [
    { username: 'lola', full_name: 'Lola Karimova', title: 'Director', role: 'admin', password: 'pw-lola' },
    { username: 'aziz', full_name: 'Aziz Rahimov', title: 'Manager', role: 'agent', password: 'pw-aziz' },
  ]

  it('offers the sample accounts and signs in with one, going to a safe next', async () => {
    core = fakeCore({ ...lists, 'workspace.status': { mode: 'sample' }, 'auth.accounts': accounts, 'auth.login': { user, token: 't' } })
    const { wrapper, router } = await mountPage(SignIn, '/sign-in?next=/pipeline?stage=trial')
    const buttons = wrapper.findAll('[data-account]')
    expect(buttons.map((b) => b.attributes('data-account'))).toEqual(['lola', 'aziz'])
    await buttons[1].trigger('click')
    await flushPromises()
    expect(core.calls.find((c) => c.op === 'auth.login')?.args).toEqual({ username: 'aziz', password: 'pw-aziz' })
    expect(router.currentRoute.value.fullPath).toBe('/pipeline?stage=trial')
  })

  it('ignores a next that leaves the page', async () => {
    core = fakeCore({ ...lists, 'auth.accounts': [], 'auth.login': { user, token: 't' } })
    const { wrapper, router } = await mountPage(SignIn, '/sign-in?next=https://elsewhere.example/')
    await field(wrapper, 'username').setValue('aziz')
    await field(wrapper, 'password').setValue('pw')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/')
  })

  it('keeps the typed password after a wrong one outside centre mode', async () => {
    core = fakeCore({ 'auth.accounts': [], 'auth.login': engine('invalid', 'The username or password is not right.') })
    const { wrapper } = await mountPage(SignIn, '/sign-in')
    await field(wrapper, 'username').setValue('aziz')
    await field(wrapper, 'password').setValue('wrong')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(wrapper.find('[data-error]').text()).toContain('crm.signIn.wrong')
    expect((field(wrapper, 'password').element as HTMLInputElement).value).toBe('wrong')
  })

  it('in centre mode does not ask for the accounts and names the centre', async () => {
    core = fakeCore({ ...lists, 'auth.login': engine('password_change', '') })
    const { wrapper } = await mountPage(SignIn, '/sign-in', (crm) =>
      crm.setWorkspace(aWorkspace({ mode: 'centre', centre: { name: 'Kelvara', url: 'https://kelvara.uz' } })),
    )
    expect(core.ops()).not.toContain('auth.accounts')
    expect(wrapper.find('h1').text()).toBe('crm.workspace.signIn.title')
    await field(wrapper, 'username').setValue('lola')
    await field(wrapper, 'password').setValue('one-time')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(passwordInputs(wrapper)).toHaveLength(2)
  })
})
