import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { defineComponent, h, nextTick, ref } from 'vue'
import { lazyComponent } from '../src/components/lazy'
import { overlayOpening, useReturnFocus } from '../src/components/overlay'

/** A button on the page and a dialog holding a field, in the given state. */
function page(state: 'open' | 'closed' = 'open') {
  document.body.innerHTML = `
    <main tabindex="-1"><button id="opener">New lead</button><button id="other">Other</button></main>
    <div role="dialog" data-state="${state}"><input id="field" /><button id="create">Create</button></div>`
  const $ = (id: string) => document.getElementById(id) as HTMLElement
  return { opener: $('opener'), other: $('other'), field: $('field'), create: $('create'), dialog: document.querySelector<HTMLElement>('[role="dialog"]')! }
}

afterEach(() => {
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

describe('overlayOpening', () => {
  it('holds back a field of a dialog until the dialog has the focus, and never one outside', () => {
    const { opener, field } = page()
    opener.focus()
    expect(overlayOpening(field)).toBe(true)
    field.focus()
    expect(overlayOpening(field)).toBe(false)
    expect(overlayOpening(opener)).toBe(false)
  })
})

describe('useReturnFocus', () => {
  it('leaves the primitive alone when the opener is gone, as when the page was drawn again', () => {
    const { opener, field } = page()
    const focusBack = useReturnFocus(ref(true))
    opener.focus()
    focusBack.opened()
    field.focus()
    page('closed')
    const e = new Event('close', { cancelable: true })
    focusBack.closed(e)
    expect(e.defaultPrevented).toBe(false)
  })

  it('returns to a connected opener, and leaves the focus alone while another overlay is open', () => {
    const { opener, other, field, dialog } = page()
    const focusBack = useReturnFocus(ref(true))
    opener.focus()
    focusBack.opened()
    field.focus()
    const e = new Event('close', { cancelable: true })
    dialog.dataset.state = 'closed'
    focusBack.closed(e)
    expect([e.defaultPrevented, document.activeElement]).toEqual([true, opener])

    other.focus()
    focusBack.opened()
    dialog.dataset.state = 'open' // a second overlay opened meanwhile
    field.focus()
    const held = new Event('close', { cancelable: true })
    focusBack.closed(held)
    expect([held.defaultPrevented, document.activeElement]).toEqual([true, field])
  })

  it('hands a closing overlay’s opener on to one it opens while the focus is lost, for a second only', async () => {
    const clock = vi.spyOn(Date, 'now').mockReturnValue(10_000)
    const { opener, create, dialog } = page()
    const first = ref(true)
    const dialogFocus = useReturnFocus(first)
    opener.focus()
    dialogFocus.opened()
    create.focus()
    // "Create lead" goes busy (the focus falls to the body) and the dialog starts closing
    create.blur()
    first.value = false
    await nextTick()
    dialog.dataset.state = 'closed'

    const drawer = useReturnFocus(ref(true))
    drawer.opened()
    const e = new Event('close', { cancelable: true })
    drawer.closed(e)
    expect(document.activeElement).toBe(opener)

    opener.blur()
    clock.mockReturnValue(11_500)
    const late = useReturnFocus(ref(true))
    late.opened()
    const e2 = new Event('close', { cancelable: true })
    late.closed(e2)
    expect(e2.defaultPrevented).toBe(false)
  })
})

describe('lazyComponent', () => {
  it('loads once for every user, is there for all at once, and tries again after a failure', async () => {
    const Part = defineComponent({ render: () => h('b', 'in') })
    const loader = vi.fn().mockRejectedValueOnce(new Error('offline')).mockResolvedValue({ default: Part })
    const part = lazyComponent(loader)
    expect(part.component).toBeNull()
    await expect(part.load()).rejects.toThrow('offline')
    expect(part.component).toBeNull()
    const w = mount(defineComponent(() => () => (part.component ? h(part.component) : h('i', 'waiting'))))
    expect(w.text()).toBe('waiting')
    await Promise.all([part.load(), part.load()])
    await nextTick()
    expect(w.text()).toBe('in')
    expect(loader).toHaveBeenCalledTimes(2)
  })
})
