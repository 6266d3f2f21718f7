import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { defineComponent, h, nextTick, ref } from 'vue'
import { groupOptions, matchesQuery, normalizeSearch, offersCreate, type SelectOption } from '../src/select/options'
import OptionList from '../src/select/OptionList.vue'
import MultiSelect from '../src/select/MultiSelect.vue'
import SelectBox from '../src/select/SelectBox.vue'
import { holdLater, SegmentedControlLater, SelectBoxLater } from '../src/select/later'

const opt = (label: string, extra: Partial<SelectOption> = {}): SelectOption => ({ value: label, label, ...extra })

describe('search rule', () => {
  it.each([
    ['Oʻzbek', 'ozbek'],
    ["O'zbek", 'ozbek'],
    ['O‘zbek', 'ozbek'],
    ['Oʼzbek', 'ozbek'],
    ['O`zbek', 'ozbek'],
    ['Café', 'cafe'],
    ['ÉCOLE', 'ecole'],
    ['Русский', 'русскии'], // й decomposes to и and a combining breve
  ])('normalizes %j to %j', (text, want) => expect(normalizeSearch(text)).toBe(want))

  const uz = opt('Oʻzbek tili', { description: 'Native speakers', keywords: ['uzbek'] })
  it.each([
    ['ozbek', true],
    ["o'zbek tili", true],
    ['tili oʻz', true], // every term, in any order
    ['native', true], // the description counts
    ['uzbek', true], // and the keywords
    ['english', false],
    ['ozbek english', false],
    ['', true],
    ['   ', true],
  ])('%j matches: %s', (q, ok) => expect(matchesQuery(uz, q)).toBe(ok))

  it.each([
    ['Math', ['math'], false],
    ['Maths', ['math'], true],
    ['  ', ['math'], false],
    ['Oʻzbek', ["O'zbek"], false],
  ])('create row for %j over %j: %s', (q, labels, want) => {
    expect(offersCreate(true, q, labels.map((l) => opt(l)))).toBe(want)
  })

  it('never offers a create row when not creatable', () => {
    expect(offersCreate(false, 'Maths', [])).toBe(false)
  })

  it('groups in the order each group is first met', () => {
    const g = groupOptions([opt('a', { group: 'Y' }), opt('b'), opt('c', { group: 'X' }), opt('d', { group: 'Y' })])
    expect(g.map((x) => [x.group, x.options.map((o) => o.label)])).toEqual([
      ['Y', ['a', 'd']],
      [undefined, ['b']],
      ['X', ['c']],
    ])
  })
})

describe('OptionList with a remote source', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('sends one request after 200 ms of quiet and ignores an earlier answer that comes late', async () => {
    const calls: string[] = []
    const resolvers: Record<string, (o: SelectOption[]) => void> = {}
    const source = vi.fn((q: string, signal: AbortSignal) => {
      calls.push(q)
      return new Promise<SelectOption[]>((resolve, reject) => {
        resolvers[q] = resolve
        signal.addEventListener('abort', () => reject(Object.assign(new Error('aborted'), { name: 'AbortError' })))
      })
    })
    const w = mount(OptionList, { props: { source } })
    expect(calls).toEqual(['']) // the first load
    const input = w.get('input')
    for (const t of ['m', 'ma', 'mat']) {
      await input.setValue(t)
      vi.advanceTimersByTime(50)
    }
    expect(calls).toEqual([''])
    vi.advanceTimersByTime(200)
    await nextTick()
    expect(calls).toEqual(['', 'mat'])
    // the aborted first request answers late: nothing of it shows
    resolvers['']([opt('Stale')])
    resolvers['mat']([opt('Mathematics')])
    await flushPromises()
    const rows = w.findAll('.ui-option').map((r) => r.text())
    expect(rows).toEqual(['Mathematics'])
    expect(w.emitted('seen')).toEqual([[[opt('Mathematics')]]])
    w.unmount()
  })

  it('shows a compact error with a retry that loads again', async () => {
    let fail = true
    const source = vi.fn(async () => {
      if (fail) throw new Error('offline')
      return [opt('Back')]
    })
    const w = mount(OptionList, { props: { source } })
    await flushPromises()
    expect(w.find('[role="alert"]').exists()).toBe(true)
    fail = false
    await w.get('[role="alert"] button').trigger('click')
    await flushPromises()
    expect(w.find('[role="alert"]').exists()).toBe(false)
    expect(w.findAll('.ui-option').map((r) => r.text())).toEqual(['Back'])
    w.unmount()
  })
})

describe('OptionList with local options', () => {
  const options = [opt('math'), opt('physics'), opt('Oʻzbek tili'), opt('Art', { disabled: true })]

  it('filters at once and offers to create a missing entry', async () => {
    const w = mount(OptionList, { props: { options, creatable: true } })
    await w.get('input').setValue('Maths')
    expect(w.findAll('.ui-option').map((r) => r.text())).toEqual(['Create “Maths”'])
    await w.get('.ui-olist-create').trigger('click')
    expect(w.emitted('create')).toEqual([['Maths']])
    expect(w.emitted('update:modelValue')).toBeUndefined()
    await w.get('input').setValue('ozbek')
    expect(w.findAll('.ui-option').map((r) => r.text())).toEqual(['Oʻzbek tili', 'Create “ozbek”'])
  })

  it('shows the empty text when nothing matches', async () => {
    const w = mount(OptionList, { props: { options, searchable: true } })
    await w.get('input').setValue('chemistry')
    expect(w.text()).toContain('Nothing found')
  })
})

describe('MultiSelect', () => {
  afterEach(() => document.body.replaceChildren())

  // the two choosers that share the searchable list, each loaded afresh by a test
  const CHOOSERS = [
    ['the multiple choice', '../src/select/MultiSelect.vue'],
    ['the combo box', '../src/select/ComboBox.vue'],
  ]

  it.each(CHOOSERS)('%s opens from the keyboard at its very first opening, with the focus in its search', async (_name, file) => {
    // a fresh page: neither the list's nor the popover's code is loaded yet
    vi.resetModules()
    const { default: Chooser } = await import(/* @vite-ignore */ file)
    const w = mount(Chooser, { props: { options: ['a', 'b', 'c'].map((l) => opt(l)) }, attachTo: document.body })
    await w.get('button[role="combobox"]').trigger('keydown', { key: 'ArrowDown' })
    await vi.waitFor(() => expect(document.activeElement?.matches('input')).toBe(true))
    expect([...document.body.querySelectorAll('.ui-option')].map((o) => o.textContent?.trim())).toEqual(['a', 'b', 'c'])
    w.unmount()
  })

  it.each(CHOOSERS)('%s keeps what is typed while its list loads, for its search and away from the page', async (_name, file) => {
    vi.resetModules()
    const { default: Chooser } = await import(/* @vite-ignore */ file)
    const options = ['Nargiza', 'Nasiba', 'Zarina'].map((l) => opt(l))
    const w = mount(Chooser, { props: { options }, attachTo: document.body })
    const page: string[] = []
    const shortcuts = (e: KeyboardEvent) => !e.defaultPrevented && page.push(e.key)
    window.addEventListener('keydown', shortcuts)
    try {
      const trigger = w.get('button[role="combobox"]')
      await trigger.trigger('click')
      // typed at once, while the list's code is still on its way
      for (const key of [...'Narg', 'Backspace', 'g']) await trigger.trigger('keydown', { key })
      expect(page).toEqual([])
      await vi.waitFor(() => expect(document.activeElement?.matches('input')).toBe(true))
      // with the caret after it, so that the next key goes on rather than replacing it
      const field = document.activeElement as HTMLInputElement
      expect([field.value, field.selectionStart, field.selectionEnd]).toEqual(['Narg', 4, 4])
      await vi.waitFor(() => expect([...document.body.querySelectorAll('.ui-option')].map((o) => o.textContent?.trim())).toEqual(['Nargiza']))
    } finally {
      window.removeEventListener('keydown', shortcuts)
      w.unmount()
    }
  })

  it('Select all over five options with max 2 chooses the first two', async () => {
    const value = ref<(string | number)[]>([])
    const options = ['a', 'b', 'c', 'd', 'e'].map((l) => opt(l))
    const w = mount(
      defineComponent({
        setup: () => () =>
          h(MultiSelect, { options, max: 2, modelValue: value.value, 'onUpdate:modelValue': (v: (string | number)[]) => (value.value = v) }),
      }),
      { attachTo: document.body },
    )
    await w.get('button[role="combobox"]').trigger('click')
    // the popover's panel loads on the first opening
    await vi.waitFor(() => expect(document.body.querySelector('.ui-multi-foot')).not.toBeNull())
    const all = Array.from(document.body.querySelectorAll<HTMLButtonElement>('.ui-multi-foot button')).find((b) =>
      /Select all/.test(b.textContent ?? ''),
    )
    expect(all).toBeDefined()
    all!.click()
    await nextTick()
    expect(value.value).toEqual(['a', 'b'])
    w.unmount()
  })

  it('Backspace on the closed trigger removes the last value; more than three read as a count', async () => {
    const value = ref<(string | number)[]>(['a', 'b', 'c', 'd'])
    const options = ['a', 'b', 'c', 'd'].map((l) => opt(l))
    const w = mount(
      defineComponent({
        setup: () => () =>
          h(MultiSelect, { options, ariaLabel: 'Courses', modelValue: value.value, 'onUpdate:modelValue': (v: (string | number)[]) => (value.value = v) }),
      }),
    )
    const trigger = w.get('button[role="combobox"]')
    expect(trigger.attributes('aria-label')).toBe('Courses, 4 selected')
    expect(w.findAll('.ui-chip').map((c) => c.text())).toEqual(['a', 'b', 'c', '+1 more'])
    await trigger.trigger('keydown', { key: 'Backspace' })
    expect(value.value).toEqual(['a', 'b', 'c'])
    await nextTick()
    expect(trigger.attributes('aria-label')).toBe('Courses, a, b, c')
  })
})

describe('SelectBox', () => {
  afterEach(() => document.body.replaceChildren())

  it('loads its list when first focused, leaving its row as it was, and opens on it', async () => {
    const value = ref<string | number | null>('math')
    const options = [opt('math'), opt('physics'), opt('history')]
    const w = mount(
      defineComponent({
        setup: () => () =>
          h('div', { class: 'row' }, [
            h(SelectBox, { options, modelValue: value.value, 'onUpdate:modelValue': (v: string | number | null) => (value.value = v) }),
          ]),
      }),
      { attachTo: document.body },
    )
    const row = () => [...w.get('.row').element.children].map((c) => c.className)
    expect(row()).toEqual(['ui-select-wrap'])
    expect(document.body.querySelector('[role="option"]')).toBeNull()
    const trigger = w.get('button[role="combobox"]')
    await trigger.trigger('focusin')
    await import('../src/select/SelectMenu.vue')
    await flushPromises()
    expect(row()).toEqual(['ui-select-wrap'])
    await trigger.trigger('keydown', { key: 'Enter' })
    await vi.waitFor(() => expect([...document.body.querySelectorAll('[role="option"]')].map((o) => o.textContent)).toEqual(['math', 'physics', 'history']))
  })
})

describe('later controls', () => {
  afterEach(() => document.body.replaceChildren())

  it('draw nothing while held, then the real control with its value and attributes', async () => {
    const release = holdLater()
    const view = ref('open')
    const w = mount(
      defineComponent({
        setup: () => () =>
          h('div', [
            h(SelectBoxLater, { options: [opt('math')], modelValue: 'math' }),
            h(SegmentedControlLater, {
              options: [{ value: 'open', label: 'Open' }, { value: 'won', label: 'Won' }],
              modelValue: view.value,
              'onUpdate:modelValue': (v: string) => (view.value = v),
              'data-period': '',
            }),
          ]),
      }),
      { attachTo: document.body },
    )
    await flushPromises()
    expect(w.find('[role="combobox"]').exists()).toBe(false)
    expect(w.find('[role="radiogroup"]').exists()).toBe(false)
    release()
    await vi.waitFor(() => expect(w.find('[role="combobox"]').text()).toContain('math'))
    await vi.waitFor(() => expect(w.findAll('[data-period] [role="radio"]').map((r) => r.text())).toEqual(['Open', 'Won']))
    await w.findAll('[role="radio"]')[1].trigger('click')
    await vi.waitFor(() => expect(view.value).toBe('won'))
  })
})
