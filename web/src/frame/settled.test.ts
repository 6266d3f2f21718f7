// The frame's extras wait for the first screen: its data, then a quiet moment; an overlay
// that is wanted earlier loads at once, and stays loaded.
import { QueryClient, VueQueryPlugin, useQuery } from '@tanstack/vue-query'
import { flushPromises, mount } from '@vue/test-utils'
import { describe, expect, it, vi } from 'vitest'
import { defineComponent, h, ref, type Component, type Ref } from 'vue'
import { RouterView, createMemoryHistory, createRouter } from 'vue-router'
import PageFrame from './PageFrame.vue'
import { provideFirstScreen, useFirstScreen, useLoadedOnce, type FirstScreen } from './settled'

// The frame, the page frame and a screen whose code and data each come when the test says.
function frameWithScreen() {
  let answer!: (v: string) => void
  let deliverCode!: (c: Component) => void
  const queryClient = new QueryClient()
  let frame!: FirstScreen
  let inside: FirstScreen | null = null
  const Screen = defineComponent(() => {
    useQuery({ queryKey: ['rows'], queryFn: () => new Promise<string>((r) => (answer = r)) })
    inside = useFirstScreen()
    return () => h('p', 'rows')
  })
  const code = new Promise<Component>((r) => (deliverCode = r))
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [{ path: '/', component: PageFrame, children: [{ path: '', component: () => code }] }],
  })
  const Frame = defineComponent(() => {
    frame = provideFirstScreen(queryClient)
    return () => h(RouterView)
  })
  const wrapper = mount(Frame, { global: { plugins: [router, [VueQueryPlugin, { queryClient }]] } })
  return {
    frame,
    inside: () => inside,
    wrapper,
    code: () => deliverCode(Screen),
    answer: (v: string) => answer(v),
  }
}

describe('the first screen', () => {
  it('holds the extras back until the screen has mounted, its data are in and the page has been idle', async () => {
    const { frame, inside, wrapper, code, answer } = frameWithScreen()
    // the frame is up while the screen's code is still loading: nothing has been asked yet
    await flushPromises()
    expect(wrapper.find('[data-page-frame]').exists()).toBe(false)
    expect(frame.dataIn.value).toBe(false)
    code()
    await vi.waitFor(() => expect(wrapper.text()).toBe('rows'))
    expect(inside()?.dataIn).toBe(frame.dataIn)
    expect(frame.dataIn.value).toBe(false)
    expect(frame.settled.value).toBe(false)
    answer('rows')
    await vi.waitFor(() => expect(frame.dataIn.value).toBe(true))
    await vi.waitFor(() => expect(frame.shown.value).toBe(true))
    await vi.waitFor(() => expect(frame.settled.value).toBe(true))
  })

  it('counts as settled for a layout outside any frame', () => {
    let seen!: FirstScreen
    mount(defineComponent(() => ((seen = useFirstScreen()), () => null)))
    expect([seen.dataIn.value, seen.shown.value, seen.settled.value]).toEqual([true, true, true])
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
