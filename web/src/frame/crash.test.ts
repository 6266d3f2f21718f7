// The crash boundary takes failures of building and drawing, leaves the others to the
// application's handler, and builds its content again at the next address.
import { flushPromises, mount } from '@vue/test-utils'
import { describe, expect, it, vi } from 'vitest'
import { defineComponent, h, ref } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { i18nPlugin } from '../i18n'
import CrashBoundary from './CrashBoundary.vue'
import { isCrash } from './crash'

describe('isCrash', () => {
  it.each([
    ['setup function', true],
    ['render function', true],
    ['mounted hook', true],
    ['https://vuejs.org/error-reference/#runtime-1', true],
    ['https://vuejs.org/error-reference/#runtime-m', true],
    ['component event handler', false],
    ['watcher callback', false],
    ['https://vuejs.org/error-reference/#runtime-5', false],
  ])('%s → %s', (info, crash) => {
    expect(isCrash(info)).toBe(crash)
  })
})

describe('CrashBoundary', () => {
  it('shows the panel for a page that fails while drawing, and not for a failing click', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const broken = ref(false)
    const Page = defineComponent(() => () => {
      if (broken.value) throw new Error('drawing failed')
      return h('button', { 'data-page': '', onClick: () => { throw new Error('click failed') } }, 'page')
    })
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:rest(.*)*', component: Page }] })
    await router.push('/leads')
    const handler = vi.fn()
    const wrapper = mount(defineComponent(() => () => h(CrashBoundary, null, { default: () => h(Page) })), {
      global: { plugins: [router, i18nPlugin], config: { errorHandler: handler } },
    })

    await wrapper.find('[data-page]').trigger('click')
    expect(handler).toHaveBeenCalledTimes(1)
    expect(wrapper.find('[data-crash]').exists()).toBe(false)
    expect(wrapper.find('[data-page]').exists()).toBe(true)

    broken.value = true
    await flushPromises()
    expect(wrapper.find('[data-crash]').exists()).toBe(true)
    expect(handler).toHaveBeenCalledTimes(1)

    broken.value = false
    await router.push('/pipeline')
    await flushPromises()
    expect(wrapper.find('[data-crash]').exists()).toBe(false)
    expect(wrapper.find('[data-page]').exists()).toBe(true)
  })
})
