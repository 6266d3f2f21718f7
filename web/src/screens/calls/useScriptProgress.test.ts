import { describe, expect, it } from 'vitest'
import { ref } from 'vue'
import type { Script } from '../../api'
import { useScriptProgress } from './useScriptProgress'

const script = (steps: string[], objections: string[] = []): Script => ({
  id: 1, name: 'First call', purpose: 'first_call', description: '', language: 'en', active: true, updated_at: '', external_id: null,
  usage_count: 0, success_rate: 0,
  steps: steps.map((id) => ({ id, title: id, say: `Say ${id}` })),
  objections: objections.map((id) => ({ id, trigger: `Heard ${id}`, reply: `Reply ${id}` })),
})

describe('useScriptProgress', () => {
  it('moves to the next step not covered, and past the last one to the end', () => {
    const p = useScriptProgress(ref(script(['a', 'b', 'c'])))
    p.restart([])
    p.said(['a'])
    expect(p.current.value?.id).toBe('b')
    p.said(['a', 'b', 'c'])
    expect([p.atEnd.value, p.uncovered.value]).toEqual([true, []])
  })

  it('at the end lists the steps still open, with where they are', () => {
    const p = useScriptProgress(ref(script(['a', 'b', 'c'])))
    p.restart(['b'])
    p.skip()
    p.skip()
    p.skip()
    expect(p.atEnd.value).toBe(true)
    expect(p.uncovered.value.map(({ s, i }) => [s.id, i])).toEqual([['a', 0], ['c', 2]])
    p.goTo(2)
    expect(p.current.value?.id).toBe('c')
  })

  it('starts a call on the first step with what the core already counts as covered', () => {
    const current = ref(script(['a', 'b'], ['o1']))
    const p = useScriptProgress(current)
    p.restart([])
    p.said(['a'])
    p.toggleObjection('o1')
    p.answered('o1')
    p.restart(['b'])
    expect([p.index.value, [...p.covered.value], [...p.used.value], p.openObjection.value]).toEqual([0, ['b'], [], null])
  })

  it('opens one objection at a time; an answered one closes and counts as used', () => {
    const p = useScriptProgress(ref(script(['a'], ['o1', 'o2'])))
    p.toggleObjection('o1')
    p.toggleObjection('o2')
    expect(p.objection.value?.trigger).toBe('Heard o2')
    p.toggleObjection('o2')
    expect(p.objection.value).toBeNull()
    p.toggleObjection('o1')
    p.answered('o1')
    expect([p.objection.value, [...p.used.value]]).toEqual([null, ['o1']])
  })

  it('has no steps without a script', () => {
    const p = useScriptProgress(ref(null))
    expect([p.steps.value, p.current.value, p.atEnd.value]).toEqual([[], null, false])
  })
})
