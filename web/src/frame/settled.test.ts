// The frame's extras wait for the first screen: its data, then a quiet moment; an overlay
// that is wanted earlier loads at once, and stays loaded.
import { QueryClient, VueQueryPlugin, useQuery } from '@tanstack/vue-query'
import { mount } from '@vue/test-utils'
import { describe, expect, it, vi } from 'vitest'
import { defineComponent, h, ref, type Ref } from 'vue'
import { provideFirstScreen, useFirstScreen, useLoadedOnce, type FirstScreen } from './settled'

function frameWithScreen() {
  let answer!: (v: string) => void
  const queryClient = new QueryClient()
  let frame!: FirstScreen
  let inside!: FirstScreen
  const Screen = defineComponent(() => {
    useQuery({ queryKey: ['rows'], queryFn: () => new Promise<string>((r) => (answer = r)) })
    inside = useFirstScreen()
    return () => null
  })
  const Frame = defineComponent(() => {
    frame = provideFirstScreen(queryClient)
    return () => h(Screen)
  })
  mount(Frame, { global: { plugins: [[VueQueryPlugin, { queryClient }]] } })
  return { frame, inside, answer: (v: string) => answer(v) }
}

describe('the first screen', () => {
  it('holds the extras back until the screen’s data are in and the page has been idle', async () => {
    const { frame, inside, answer } = frameWithScreen()
    await vi.waitFor(() => expect(inside.dataIn).toBe(frame.dataIn))
    expect(frame.dataIn.value).toBe(false)
    expect(frame.settled.value).toBe(false)
    answer('rows')
    await vi.waitFor(() => expect(frame.dataIn.value).toBe(true))
    await vi.waitFor(() => expect(frame.settled.value).toBe(true))
  })

  it('counts as settled for a layout outside any frame', () => {
    let seen!: FirstScreen
    mount(defineComponent(() => ((seen = useFirstScreen()), () => null)))
    expect([seen.dataIn.value, seen.settled.value]).toEqual([true, true])
  })
})

describe('an overlay loaded once', () => {
  it.each([
    ['wanted before the page settles', true, false],
    ['after the page settles', false, true],
  ])('loads when %s and stays loaded', (_when, want, settle) => {
    const wanted = ref(false)
    const settled: Ref<boolean> = ref(false)
    const loaded = useLoadedOnce(() => wanted.value, settled)
    expect(loaded.value).toBe(false)
    wanted.value = want
    settled.value = settle
    expect(loaded.value).toBe(true)
    wanted.value = false
    settled.value = false
    expect(loaded.value).toBe(true)
  })
})
