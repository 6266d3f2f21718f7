import { flushPromises, mount } from '@vue/test-utils'
import { describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter, RouterView } from 'vue-router'
import { useLeaveGuard, type LeaveGuardOptions } from './useLeaveGuard'

async function screenWithGuard(answer: () => boolean, options?: LeaveGuardOptions) {
  const mayLeave = vi.fn(async () => answer())
  const Guarded = defineComponent(() => {
    useLeaveGuard(mayLeave, options)
    return () => h('p', 'editing')
  })
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/edit/:id', component: Guarded },
      { path: '/other', component: { render: () => h('p', 'other') } },
    ],
  })
  await router.push('/edit/1')
  mount(defineComponent(() => () => h(RouterView)), { global: { plugins: [router] } })
  await flushPromises()
  return { router, mayLeave }
}

describe('useLeaveGuard', () => {
  it('asks before another screen, and stays when the answer is no', async () => {
    let go = false
    const { router, mayLeave } = await screenWithGuard(() => go)
    await router.push('/other')
    expect([router.currentRoute.value.path, mayLeave.mock.calls.length]).toEqual(['/edit/1', 1])
    go = true
    await router.push('/other')
    expect(router.currentRoute.value.path).toBe('/other')
  })

  it('lets the same path with another query pass without asking, and asks for another path of the screen', async () => {
    const { router, mayLeave } = await screenWithGuard(() => false)
    await router.push('/edit/1?lead=4')
    expect([router.currentRoute.value.fullPath, mayLeave.mock.calls.length]).toEqual(['/edit/1?lead=4', 0])
    await router.push('/edit/2')
    expect([router.currentRoute.value.path, mayLeave.mock.calls.length]).toEqual(['/edit/1', 1])
  })

  it('lets the screen name other address changes that stay', async () => {
    const { router, mayLeave } = await screenWithGuard(() => false, { stays: (to) => to.path === '/edit/9' })
    await router.push('/edit/9')
    expect([router.currentRoute.value.path, mayLeave.mock.calls.length]).toEqual(['/edit/9', 0])
  })
})
