import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { defineComponent, h, nextTick, ref } from 'vue'
import CommandMenu, { type CommandMenuGroup } from '../src/components/CommandMenu.vue'

const pages: CommandMenuGroup = { label: 'Jump to', items: [{ value: 'page:home', title: 'Home' }, { value: 'page:leads', title: 'Leads' }] }
const people: CommandMenuGroup = { label: 'Leads', items: [{ value: 'lead:7', title: 'Aziza Karimova', subtitle: 'Trial', person: 'Aziza Karimova' }] }

/** The menu open on the page, its groups and what it picked held by the test. */
function open(groups: CommandMenuGroup[]) {
  const shown = ref(groups)
  const picked: string[] = []
  const w = mount(
    defineComponent(() => () =>
      h(CommandMenu, { open: true, groups: shown.value, title: 'Search', placeholder: 'Type', onSelect: (v: string) => picked.push(v) }, {
        empty: () => h('b', 'Nothing for that'),
      }),
    ),
    { attachTo: document.body },
  )
  const rows = () => [...document.querySelectorAll<HTMLElement>('[data-command]')]
  return { w, shown, picked, rows }
}

afterEach(() => {
  document.body.innerHTML = ''
})

describe('CommandMenu', () => {
  it('lists the groups in order and gives the picked row its value', async () => {
    const m = open([pages, people])
    await flushPromises()
    expect(m.rows().map((r) => r.dataset.command)).toEqual(['page:home', 'page:leads', 'lead:7'])
    expect([...document.querySelectorAll('.ui-cmd-section')].map((g) => g.textContent)).toEqual(['Jump to', 'Leads'])
    m.rows()[2].click()
    await nextTick()
    expect(m.picked).toEqual(['lead:7'])
    m.w.unmount()
  })

  it('highlights the first row of every new list, so that Enter runs what is on top', async () => {
    const m = open([pages])
    await flushPromises()
    m.shown.value = [people, pages]
    await flushPromises()
    expect(m.rows()[0].dataset.command).toBe('lead:7')
    expect(m.rows()[0].hasAttribute('data-highlighted')).toBe(true)
    m.w.unmount()
  })

  it('shows its empty content only without rows', async () => {
    const m = open([pages])
    await flushPromises()
    expect(document.querySelector('[data-command-empty]')).toBeNull()
    m.shown.value = []
    await flushPromises()
    expect(document.querySelector('[data-command-empty]')?.textContent).toBe('Nothing for that')
    m.w.unmount()
  })
})
