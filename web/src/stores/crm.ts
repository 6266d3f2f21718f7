// The page's shared memory of who is signed in and of the workspace: user, catalogue,
// settings, badges and the last workspace status. Screens read it instead of asking
// the core again for these small lists; the guard and the event poll keep it current.

import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import { api, isEngineError, setToken } from '../api'
import type { Badges, CatalogAnswer, Features, Settings, Stage, User, WorkspaceStatus } from '../api'
import { currentLanguage } from '../i18n'

const NO_FEATURES: Features = { ai: false, sms: false, email: false, push: false, recordings: false, transcription: false }

export const useCrm = defineStore('crm', () => {
  const user = ref<User | null>(null)
  const catalog = shallowRef<CatalogAnswer>({ stages: [], sources: [], courses: [], users: [] })
  const settings = shallowRef<Settings | null>(null)
  const badges = ref<Badges>({ inbox: 0, tasks: 0, queue: 0, notifications: 0 })
  const workspace = shallowRef<WorkspaceStatus | null>(null)
  const workspaceChecked = ref(false)

  const isAdmin = computed(() => user.value?.role === 'admin')
  const mode = computed(() => workspace.value?.mode ?? null)
  const isCentre = computed(() => mode.value === 'centre')
  const isSample = computed(() => mode.value === 'sample' || (mode.value === null && settings.value?.is_demo === true))
  const features = computed<Features>(() => {
    const f = workspace.value?.features
    return f ? { ...NO_FEATURES, ...f } : { ...NO_FEATURES }
  })
  // Array sort is stable, so equal positions keep the catalogue's own order.
  const stages = computed<Stage[]>(() => [...catalog.value.stages].sort((a, b) => a.position - b.position))
  const openStages = computed(() => stages.value.filter((s) => s.kind === 'open'))
  const sources = computed(() => catalog.value.sources)
  const courses = computed(() => catalog.value.courses)
  const team = computed(() => catalog.value.users.filter((u) => u.active === true))
  const agents = computed(() => team.value.filter((u) => u.role === 'agent'))
  const centreName = computed(() => {
    const fromStatus = workspace.value?.centre?.name
    if (fromStatus) return fromStatus
    const fromSettings = settings.value?.centre_name
    return typeof fromSettings === 'string' && fromSettings ? fromSettings : ''
  })

  const stage = (key: string | null | undefined) => catalog.value.stages.find((s) => s.key === key)
  const stageById = (id: number | null | undefined) => catalog.value.stages.find((s) => s.id === id)
  const member = (id: number | null | undefined) => catalog.value.users.find((u) => u.id === id)
  const memberName = (id: number | null | undefined) => member(id)?.full_name ?? ''
  const course = (id: number | null | undefined) => catalog.value.courses.find((c) => c.id === id)
  const source = (id: number | null | undefined) => catalog.value.sources.find((s) => s.id === id)

  const fetchDesk = () => Promise.all([api.catalog.get(), api.settings.get()])
  function keepDesk([cat, set]: Awaited<ReturnType<typeof fetchDesk>>): void {
    catalog.value = {
      stages: cat?.stages ?? [],
      sources: cat?.sources ?? [],
      courses: cat?.courses ?? [],
      users: cat?.users ?? [],
    }
    settings.value = set
  }

  async function reload(): Promise<void> {
    keepDesk(await fetchDesk())
  }

  function setWorkspace(status: WorkspaceStatus | null): void {
    workspace.value = status
  }

  async function loadWorkspace(): Promise<WorkspaceStatus | null> {
    try {
      setWorkspace(await api.workspace.status(currentLanguage()))
    } catch {
      // the previous status stays; the guard never waits for this twice
    }
    workspaceChecked.value = true
    return workspace.value
  }

  async function adopt(next: User, nextToken: string): Promise<User> {
    setToken(nextToken)
    user.value = next
    await reload()
    void loadWorkspace()
    return next
  }

  async function signIn(username: string, password: string, newPassword?: string): Promise<User> {
    const answer = await api.auth.login(username, password, newPassword)
    return adopt(answer.user, answer.token)
  }

  async function restore(): Promise<boolean> {
    // The catalogue and settings are asked beside the session check, not after it: a
    // dead session only makes them fail, and then nothing of them is kept.
    const desk = fetchDesk()
    desk.catch(() => {})
    let me: User | null
    try {
      me = await api.auth.me()
    } catch (e) {
      if (isEngineError(e) && e.code !== 'unauthorized') return false
      me = null
    }
    if (me && typeof me === 'object') {
      user.value = me
      keepDesk(await desk)
      return true
    }
    setToken(null)
    user.value = null
    return false
  }

  function forget(): void {
    setToken(null)
    user.value = null
  }

  async function signOut(): Promise<void> {
    try {
      await api.auth.logout()
    } catch {
      // the page forgets the session anyway
    }
    forget()
  }

  return {
    user, catalog, settings, badges, workspace, workspaceChecked,
    isAdmin, mode, isCentre, isSample, features, stages, openStages, sources, courses, team, agents, centreName,
    stage, stageById, member, memberName, course, source,
    reload, loadWorkspace, setWorkspace, adopt, signIn, restore, signOut, forget,
  }
})

export type CrmStore = ReturnType<typeof useCrm>
