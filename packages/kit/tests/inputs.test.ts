import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { defineComponent, h, nextTick, ref } from 'vue'
import { newPasswordAcceptable, parseNumberText, uzPhone } from '../src/components/inputLogic'
import { placeTooltip } from '../src/components/tooltipPlacement'
import NumberInput from '../src/components/NumberInput.vue'
import PhoneInput from '../src/components/PhoneInput.vue'
import TextInput from '../src/components/TextInput.vue'
import FormField from '../src/components/FormField.vue'
import { setKitI18n } from '../src/i18n'
import type { Lang } from '../src/format/number'

const NB = '\u00a0'

afterEach(() => setKitI18n({}))

describe('number parsing', () => {
  it.each<[string, Lang, number | null]>([
    ['1,234', 'en', 1234],
    ['1,234.5', 'en', 1234.5],
    ['1,5', 'en', 1.5],
    ['12,345,678', 'en', 12345678],
    ['\u221212', 'en', -12],
    ['\u201312', 'en', -12],
    ['1.2.3', 'en', null],
    ['', 'en', null],
    ['-', 'en', null],
    ['.', 'en', null],
    ['abc', 'en', null],
    ["1'000", 'en', 1000],
    [`1${NB}234,5`, 'uz', 1234.5],
    ['1 234,5', 'ru', 1234.5],
    ['1\u202f234', 'ru', 1234],
    ['1,234.5', 'ru', null],
    ['1,234.5', 'uz', null],
    ['.5', 'uz', 0.5],
  ])('%j in %s reads %s', (text, lang, want) => {
    expect(parseNumberText(text, lang)).toBe(want)
  })
})

function numberHarness(props: Record<string, unknown>, start: number | null = null) {
  const value = ref<number | null>(start)
  const w = mount(
    defineComponent({
      setup: () => () =>
        h(NumberInput, { ...props, modelValue: value.value, 'onUpdate:modelValue': (v: number | null) => (value.value = v) }),
    }),
    { attachTo: document.body },
  )
  return { w, value, input: w.get('input') }
}

describe('NumberInput', () => {
  it('keeps typed values while focused and clamps them on blur', async () => {
    const { input, value, w } = numberHarness({ min: 5, max: 10 })
    await input.trigger('focus')
    await input.setValue('20')
    expect(value.value).toBe(20)
    await input.trigger('blur')
    expect(value.value).toBe(10)
    expect((input.element as HTMLInputElement).value).toBe('10')
    w.unmount()
  })

  it.each<[number | null, string, boolean, number]>([
    [null, 'ArrowUp', false, 5], // the first step from empty lands on min
    [null, 'ArrowDown', false, 10], // and on max going down
    [5, 'ArrowUp', true, 10], // Shift steps by ten, clamped
    [7, 'ArrowDown', false, 6],
  ])('from %s, %s (shift %s) gives %s', async (start, key, shiftKey, want) => {
    const { input, value, w } = numberHarness({ min: 5, max: 10 }, start)
    await input.trigger('keydown', { key, shiftKey })
    expect(value.value).toBe(want)
    w.unmount()
  })

  it('selects its whole value on focus, so typing replaces the amount instead of appending', async () => {
    const { input, value, w } = numberHarness({}, 500000)
    const el = input.element as HTMLInputElement
    expect(el.value).toBe('500,000')
    el.focus()
    await nextTick()
    expect(el.value).toBe('500000')
    expect([el.selectionStart, el.selectionEnd]).toEqual([0, 6])
    // what a keyboard does with a selection: the typed text takes its place
    el.setRangeText('300000', el.selectionStart ?? 0, el.selectionEnd ?? 0, 'end')
    await input.trigger('input')
    expect(value.value).toBe(300000)
    w.unmount()
  })

  it('disables the up stepper at max', async () => {
    const { w } = numberHarness({ min: 5, max: 10 }, 10)
    const [up, down] = w.findAll('.ui-number-steps button')
    expect(up.attributes('disabled')).toBeDefined()
    expect(down.attributes('disabled')).toBeUndefined()
    w.unmount()
  })

  it('empty text gives null, unreadable text leaves the value', async () => {
    setKitI18n({ language: () => 'en' })
    const { input, value, w } = numberHarness({}, 3)
    await input.trigger('focus')
    await input.setValue('1.2.3')
    expect(value.value).toBe(3)
    await input.setValue('  ')
    expect(value.value).toBeNull()
    w.unmount()
  })

  it('shows Uzbek grouping and a decimal comma after blur', async () => {
    setKitI18n({ language: () => 'uz' })
    const { input, w } = numberHarness({ decimals: 1 }, 1234567.5)
    await input.trigger('focus')
    expect((input.element as HTMLInputElement).value).toBe('1234567,5')
    await input.trigger('blur')
    expect((input.element as HTMLInputElement).value).toBe(`1${NB}234${NB}567,5`)
    w.unmount()
  })
})

describe('Uzbek phone numbers', () => {
  it.each([
    ['+998 90 123 45 67', '+998901234567', '90 123 45 67'],
    ['998 90 123 45 67', '+998901234567', '90 123 45 67'],
    ['8 90 123 45 67', '+998901234567', '90 123 45 67'],
    ['90 123 45 67', '+998901234567', '90 123 45 67'],
    ['(90) 123-45-67', '+998901234567', '90 123 45 67'],
    ['90 12', '+9989012', '90 12'],
    ['00 998 90 777 12 34', '+998907771234', '90 777 12 34'],
    ['+7 990 777-12-34', '+79907771234', '+79907771234'],
    ['00 44 20 7946 0958', '+442079460958', '+442079460958'],
    ['+99', '', ''],
    ['', '', ''],
  ])('%j stores %j and shows %j', (entry, stored, shown) => {
    expect(uzPhone.normalize(entry)).toBe(stored)
    expect(uzPhone.formatLocal(stored)).toBe(shown)
  })

  it.each([
    ['90 123 45 67', true],
    ['901234567890', false],
    ['90 123 45 678', false],
    ['+998 90 123 45 678', false],
    ['8 90 123 45 67', true],
    ['+7 990 777 12 34', true],
    ['+1 234 567 890 123 456', false],
  ])('the field takes %j: %s', (text, ok) => expect(uzPhone.fits(text)).toBe(ok))

  it.each([
    ['+998 (90) 123-45', true],
    ['90a', false],
    ['12.5', false],
  ])('typing %j is accepted: %s', (text, ok) => expect(uzPhone.acceptsInsert(text)).toBe(ok))

  it('PhoneInput stores what is typed in normal form and empties on deleting every digit', async () => {
    const value = ref('')
    const w = mount(
      defineComponent({
        setup: () => () => h(PhoneInput, { modelValue: value.value, 'onUpdate:modelValue': (v: string) => (value.value = v) }),
      }),
    )
    const input = w.get('input')
    await input.setValue('8 90 123 45 67')
    expect(value.value).toBe('+998901234567')
    await nextTick()
    expect((input.element as HTMLInputElement).value).toBe('90 123 45 67')
    await input.setValue('')
    expect(value.value).toBe('')
  })

  it('PhoneInput keeps a foreign number as typed and refuses a digit too many', async () => {
    const value = ref('')
    const w = mount(
      defineComponent({
        setup: () => () => h(PhoneInput, { modelValue: value.value, 'onUpdate:modelValue': (v: string) => (value.value = v) }),
      }),
    )
    const input = w.get('input')
    const el = input.element as HTMLInputElement
    await input.setValue('+7 990 777-12-34')
    expect(value.value).toBe('+79907771234')
    await nextTick()
    expect(el.value).toBe('+7 990 777-12-34')
    expect(w.text()).not.toContain('+998')
    await input.setValue('90 123 45 67')
    expect(value.value).toBe('+998901234567')
    await input.setValue('90 123 45 678')
    expect(value.value).toBe('+998901234567')
    await nextTick()
    expect(el.value).toBe('90 123 45 67')
  })
})

describe('TextInput buffering', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  function harness(debounce: number) {
    const value = ref('')
    const enter = vi.fn()
    const w = mount(
      defineComponent({
        setup: () => () =>
          h(TextInput, {
            modelValue: value.value,
            debounce,
            'onUpdate:modelValue': (v: string) => (value.value = v),
            onEnter: enter,
          }),
      }),
    )
    return { w, value, enter, input: w.get('input') }
  }

  it('commits once, after the last key of a quick burst', async () => {
    const { input, value, w } = harness(300)
    const updates: string[] = []
    w.vm.$watch(() => value.value, (v: string) => updates.push(v))
    for (const t of ['a', 'ab', 'abc']) {
      await input.setValue(t)
      vi.advanceTimersByTime(100)
    }
    expect(value.value).toBe('')
    vi.advanceTimersByTime(200)
    await nextTick()
    expect(updates).toEqual(['abc'])
  })

  it('Enter commits at once and emits enter', async () => {
    const { input, value, enter } = harness(300)
    await input.setValue('abc')
    await input.trigger('keydown', { key: 'Enter' })
    expect(value.value).toBe('abc')
    expect(enter).toHaveBeenCalledOnce()
  })

  it('a value set from outside during the wait does not overwrite what is being typed', async () => {
    const { input, value } = harness(300)
    await input.setValue('typing')
    value.value = 'outside'
    await nextTick()
    expect((input.element as HTMLInputElement).value).toBe('typing')
    vi.advanceTimersByTime(300)
    await nextTick()
    expect(value.value).toBe('typing')
  })
})

describe('FormField', () => {
  it('shows only the error under the control but describes it by hint and error', () => {
    const w = mount(FormField, {
      props: { label: 'Name', hint: 'As in the passport', error: 'Required' },
      slots: { default: () => h(TextInput) },
    })
    expect(w.find('.ui-field-error').text()).toContain('Required')
    expect(w.find('.ui-field-foot .ui-field-hint').exists()).toBe(false)
    const described = w.get('input').attributes('aria-describedby')!.split(' ')
    expect(described).toHaveLength(2)
    expect(described[0]).toMatch(/-hint$/)
    expect(described[1]).toMatch(/-error$/)
    expect(w.get('label').attributes('for')).toBe(w.get('input').attributes('id'))
    expect(w.get('input').attributes('aria-invalid')).toBe('true')
  })
})

describe('new passwords', () => {
  it.each([
    ['abcdefghi', 'abcdefghi', false],
    ['abcdefghij', 'abcdefghij', true],
    ['abcdefghij', 'abcdefghik', false],
    ['x'.repeat(128), 'x'.repeat(128), true],
    ['x'.repeat(129), 'x'.repeat(129), false],
  ])('%j / %j acceptable: %s', (a, b, ok) => expect(newPasswordAcceptable(a, b)).toBe(ok))
})

describe('tooltip placement', () => {
  const win = { width: 1000, height: 800 }
  const rect = (left: number, top: number, width = 40, height = 20) => ({
    left,
    top,
    width,
    height,
    right: left + width,
    bottom: top + height,
  })
  const panel = { width: 120, height: 30 }

  it('moves to the other side when the preferred one does not fit', () => {
    const p = placeTooltip(rect(400, 4), panel, 'top', 'center', 6, win)
    expect(p.side).toBe('bottom')
    expect(p.y).toBe(4 + 20 + 6)
  })

  it('keeps the preferred side when neither fits', () => {
    const tall = { width: 120, height: 500 }
    expect(placeTooltip(rect(400, 300), tall, 'top', 'center', 6, win).side).toBe('top')
  })

  it.each<['start' | 'center' | 'end', number]>([
    ['start', 400],
    ['center', 400 + 20 - 60],
    ['end', 440 - 120],
  ])('aligns %s', (align, x) => {
    expect(placeTooltip(rect(400, 300), panel, 'top', align, 6, win).x).toBe(x)
  })

  it('stays 8 px inside the window and points the arrow at the trigger', () => {
    const p = placeTooltip(rect(2, 300), panel, 'top', 'center', 6, win)
    expect(p.x).toBe(8)
    // centre 22, panel at 8: 22 - 8 - 5 = 9
    expect(p.arrow).toBe(9)
    const q = placeTooltip(rect(980, 300, 20), panel, 'bottom', 'center', 6, win)
    expect(q.x).toBe(1000 - 8 - 120)
    expect(q.arrow).toBe(120 - 16)
  })
})
