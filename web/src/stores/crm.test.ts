import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { engine, fakeCore, offline } from '../test/fakeCore'
import { aUser } from '../test/records'

let core = fakeCore({})
vi.mock('../api/core', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../api/core')>()),
  callCore: (op: string, args: unknown) => core.impl(op, args),
}))

const { useCrm } = await import('./crm')
const { hasToken, setToken } = await import('../api/core')

const catalog = {
  stages: [
    { id: 1, key: 'new', name: 'New', position: 1, kind: 'open' },
    { id: 3, key: 'won', name: 'Won', position: 2, kind: 'won' },
    { id: 2, key: 'trial', name: 'Trial', position: 1, kind: 'open' },
  ],
  sources: [{ id: 1 }],
  courses: [{ id: 4, name: 'IELTS' }],
  users: [
    { id: 1, full_name: 'Lola', role: 'admin', active: true },
    { id: 2, full_name: 'Aziz', role: 'agent', active: true },
    { id: 3, full_name: 'Gone', role: 'agent', active: false },
  ],
}

beforeEach(() => {
  setActivePinia(createPinia())
  setToken(null)
  core = fakeCore({ 'catalog.get': catalog, 'settings.get': { is_demo: true, centre_name: 'Kelvara' } })
})

describe('derived values', () => {
  it('counts the sample from the settings when the workspace question failed', async () => {
    core.set('workspace.status', offline())
    const crm = useCrm()
    await crm.loadWorkspace()
    await crm.reload()
    expect(crm.workspaceChecked).toBe(true)
    expect(crm.mode).toBeNull()
    expect(crm.isSample).toBe(true)
  })

  it('is not the sample in centre mode even when is_demo is still set; missing features read false', async () => {
    core.set('workspace.status', { mode: 'centre', centre: { name: '', url: 'https://k.uz' } })
    const crm = useCrm()
    await crm.reload()
    await crm.loadWorkspace()
    expect(crm.isSample).toBe(false)
    expect(crm.isCentre).toBe(true)
    expect(crm.features).toEqual({ ai: false, sms: false, email: false, push: false, recordings: false, transcription: false })
    expect(crm.centreName).toBe('Kelvara') // empty centre name falls back to the settings
  })

  it('sorts stages by position keeping catalogue order for ties, and keeps inactive people out of the team', async () => {
    const crm = useCrm()
    await crm.reload()
    expect(crm.stages.map((s) => s.key)).toEqual(['new', 'trial', 'won'])
    expect(crm.openStages.map((s) => s.key)).toEqual(['new', 'trial'])
    expect(crm.team.map((u) => u.id)).toEqual([1, 2])
    expect(crm.agents.map((u) => u.id)).toEqual([2])
    expect(crm.memberName(3)).toBe('Gone')
    expect(crm.memberName(99)).toBe('')
    expect(crm.stage('trial')?.id).toBe(2)
    expect(crm.course(4)?.name).toBe('IELTS')
  })

  it('asks the workspace status in the current language', async () => {
    core.set('workspace.status', { mode: 'sample' })
    await useCrm().loadWorkspace()
    expect(core.calls.find((c) => c.op === 'workspace.status')?.args).toEqual({ lang: 'en' })
  })
})

describe('restore', () => {
  it('keeps the token when the core is unreachable', async () => {
    setToken('t1')
    core.set('auth.me', offline())
    const crm = useCrm()
    await expect(crm.restore()).resolves.toBe(false)
    expect(hasToken()).toBe(true)
    expect(crm.user).toBeNull()
  })

  it.each([
    ['no session (null)', null],
    ['unauthorized', engine('unauthorized', 'Sign in to continue.')],
  ])('drops the token for %s', async (_name, answer) => {
    setToken('dead')
    core.set('auth.me', answer)
    await expect(useCrm().restore()).resolves.toBe(false)
    expect(hasToken()).toBe(false)
  })

  it('sets the user and loads catalogue and settings for a live session', async () => {
    setToken('live')
    core.set('auth.me', { id: 2, full_name: 'Aziz', role: 'agent' })
    const crm = useCrm()
    await expect(crm.restore()).resolves.toBe(true)
    expect(crm.user?.id).toBe(2)
    expect(crm.catalog.courses).toHaveLength(1)
  })
})

describe('signing in and out', () => {
  it('stores the token before reloading, so the reload already carries it', async () => {
    let tokenAtReload: boolean | null = null
    core.set('auth.login', { user: { id: 1, role: 'admin' }, token: 'fresh' })
    core.set('catalog.get', () => {
      tokenAtReload = hasToken()
      return catalog
    })
    core.set('workspace.status', { mode: 'sample' })
    const crm = useCrm()
    await crm.signIn('lola', 'pw')
    expect(tokenAtReload).toBe(true)
    expect(crm.isAdmin).toBe(true)
    expect(localStorage.getItem('orrinvale.crm.token')).toBe('fresh')
  })

  it('changes nothing when the sign-in is refused', async () => {
    core.set('auth.login', engine('invalid', 'The username or password is not right.'))
    const crm = useCrm()
    await expect(crm.signIn('lola', 'nope')).rejects.toMatchObject({ code: 'invalid' })
    expect(crm.user).toBeNull()
    expect(hasToken()).toBe(false)
  })

  it('keeps the old lists when a reload fails', async () => {
    const crm = useCrm()
    await crm.reload()
    core.set('settings.get', offline())
    await expect(crm.reload()).rejects.toMatchObject({ code: 'core_offline' })
    expect(crm.catalog.stages).toHaveLength(3)
    expect(crm.settings?.centre_name).toBe('Kelvara')
  })

  it('forgets the session even when logout fails', async () => {
    setToken('t')
    core.set('auth.logout', offline())
    const crm = useCrm()
    crm.user = aUser({ id: 1, username: 'lola', full_name: 'Lola', role: 'admin' })
    await crm.signOut()
    expect(crm.user).toBeNull()
    expect(hasToken()).toBe(false)
  })
})
