import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { defineComponent, effectScope, nextTick, ref } from 'vue'
import { createMemoryHistory, createRouter, createWebHistory } from 'vue-router'
import { closeQueryKey, codecs, patchQuery, useQueryParam, type Codec } from '../src/composables/useRouteState'
import { useDelayedFlag } from '../src/composables/useDelayedFlag'

const route = () => createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { render: () => null } }] })

describe('query codecs', () => {
  it.each<[string, unknown, unknown]>([
    ['string', undefined, ''],
    ['string', ['a', 'b'], 'a'],
    ['number', 'x', 7],
    ['number', '12', 12],
    ['number', '', 7],
    ['optionalNumber', '', null],
    ['optionalNumber', 'Infinity', null],
    ['optionalNumber', '3.5', 3.5],
    ['boolean', undefined, false],
    ['boolean', '1', true],
    ['boolean', 'true', true],
    ['boolean', 'yes', false],
    ['enum', 'week', 'week'],
    ['enum', 'year', 'day'],
    ['list', ['a,b', 'c', ''], ['a', 'b', 'c']],
    ['numberList', ['1,2', 'x,3'], [1, 2, 3]],
    ['day', '2026-12-08', '2026-12-08'],
    ['day', '2026-12-8', null],
  ])('%s parses %j as %j', (name, raw, want) => {
    const codec =
      name === 'number'
        ? codecs.number(7)
        : name === 'enum'
          ? codecs.enum(['day', 'week'] as const, 'day')
          : (codecs as unknown as Record<string, () => Codec<unknown>>)[name]()
    expect(codec.parse(raw)).toEqual(want)
  })

  it.each<[string, unknown, unknown]>([
    ['boolean', false, undefined],
    ['boolean', true, '1'],
    ['string', '', undefined],
    ['number', 7, undefined],
    ['number', 8, '8'],
    ['list', [], undefined],
    ['list', ['a', 'b'], ['a', 'b']],
    ['optionalNumber', null, undefined],
    ['enum', 'day', undefined],
  ])('%s serialises %j as %j', (name, value, want) => {
    const codec =
      name === 'number'
        ? codecs.number(7)
        : name === 'enum'
          ? codecs.enum(['day', 'week'] as const, 'day')
          : (codecs as unknown as Record<string, () => Codec<unknown>>)[name]()
    expect(codec.serialize(value)).toEqual(want)
  })
})

describe('query patches', () => {
  it('merges writes of one task into one navigation, pushing when any asked', async () => {
    const router = route()
    await router.push('/leads?page=3&q=x')
    const push = vi.spyOn(router, 'push')
    const replace = vi.spyOn(router, 'replace')
    void patchQuery(router, { page: undefined })
    void patchQuery(router, { ordering: '-name' }, true)
    void patchQuery(router, { tags: ['a', 'b'], q: [] })
    await flushPromises()
    expect(push).toHaveBeenCalledTimes(1)
    expect(replace).not.toHaveBeenCalled()
    expect(router.currentRoute.value.query).toEqual({ ordering: '-name', tags: ['a', 'b'] })
  })

  it('useQueryParam reads through its codec and writes by replacing the entry', async () => {
    const router = route()
    await router.push('/tasks?done=1')
    let done!: ReturnType<typeof useQueryParam<boolean>>
    mount(
      defineComponent({
        setup() {
          done = useQueryParam('done', codecs.boolean())
          return () => null
        },
      }),
      { global: { plugins: [router] } },
    )
    expect(done.value).toBe(true)
    const replace = vi.spyOn(router, 'replace')
    done.value = false
    await flushPromises()
    expect(replace).toHaveBeenCalledOnce()
    expect(router.currentRoute.value.query).toEqual({})
  })

  it('closing a query key goes back when that undoes the opening, and replaces after a reload', async () => {
    window.history.replaceState(null, '', '/leads')
    const router = createRouter({ history: createWebHistory(), routes: [{ path: '/:p(.*)*', component: { render: () => null } }] })
    await router.push('/leads')
    await router.push('/leads?lead=5')
    const back = vi.spyOn(router, 'back')
    await closeQueryKey(router, 'lead')
    expect(back).toHaveBeenCalledOnce()
    back.mockRestore()

    // a fresh load on the drawer's address: nothing to go back to
    window.history.replaceState(null, '', '/leads?lead=7')
    const fresh = createRouter({ history: createWebHistory(), routes: [{ path: '/:p(.*)*', component: { render: () => null } }] })
    await fresh.push('/leads?lead=7')
    await fresh.isReady()
    const back2 = vi.spyOn(fresh, 'back')
    await closeQueryKey(fresh, 'lead')
    expect(back2).not.toHaveBeenCalled()
    expect(fresh.currentRoute.value.fullPath).toBe('/leads')
  })
})

describe('delayed loading flag', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  function run(onFor: number) {
    const source = ref(false)
    const scope = effectScope()
    const flag = scope.run(() => useDelayedFlag(source))!
    const seen: [number, boolean][] = []
    let t = 0
    const step = async (ms: number) => {
      for (let i = 0; i < ms; i += 10) {
        vi.advanceTimersByTime(10)
        t += 10
        await nextTick()
        if (seen.length === 0 || seen[seen.length - 1][1] !== flag.value) seen.push([t, flag.value])
      }
    }
    return { source, flag, seen, step, scope, onFor }
  }

  it('never shows for a load shorter than the delay', async () => {
    const r = run(100)
    r.source.value = true
    await nextTick()
    await r.step(100)
    r.source.value = false
    await nextTick()
    await r.step(500)
    expect(r.seen.every(([, v]) => v === false)).toBe(true)
  })

  it('shows at 150 ms and stays until 450 ms for a load of 200 ms', async () => {
    const r = run(200)
    r.source.value = true
    await nextTick()
    await r.step(200)
    r.source.value = false
    await nextTick()
    await r.step(400)
    expect(r.seen).toEqual([
      [10, false],
      [150, true],
      [450, false],
    ])
    r.scope.stop()
  })
})
