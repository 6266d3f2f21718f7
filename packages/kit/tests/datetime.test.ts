import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { defineComponent, h, nextTick, ref } from 'vue'
import { moveDay, nearestTime, parseTimeText, stepTime, tabStopDay, timeOptions, yearBlockStart, monthGrid } from '../src/date/timeLogic'
import CalendarGrid from '../src/date/CalendarGrid.vue'
import TimePicker from '../src/date/TimePicker.vue'
import DateTimeField from '../src/date/DateTimeField.vue'
import DatePicker from '../src/date/DatePicker.vue'

describe('typed times', () => {
  it.each<[string, string | null | undefined]>([
    ['930', '09:30'],
    ['9:30', '09:30'],
    ['9.30', '09:30'],
    ['9,30', '09:30'],
    ['9h30', '09:30'],
    ['9H30', '09:30'],
    ['9ч30', '09:30'],
    ['9 30', '09:30'],
    ['9 : 30', '09:30'],
    ['0930', '09:30'],
    ['9', '09:00'],
    ['23:59', '23:59'],
    ['   ', null],
    ['24:00', undefined],
    ['7:75', undefined],
    ['12345', undefined],
    ['9:3:0', undefined],
    ['noon', undefined],
  ])('%j reads as %s', (text, want) => {
    expect(parseTimeText(text)).toBe(want)
  })

  it('clamps a time to the range', () => {
    expect(parseTimeText('7', '08:00')).toBe('08:00')
    expect(parseTimeText('22', '08:00', '20:00')).toBe('20:00')
  })
})

describe('time stepping', () => {
  it.each<[string | null, 1 | -1, number, string]>([
    [null, 1, 30, '09:00'],
    [null, -1, 30, '09:00'],
    ['09:10', 1, 30, '09:30'],
    ['09:10', -1, 30, '09:00'],
    ['09:30', 1, 30, '10:00'],
    ['23:30', 1, 30, '00:00'],
    ['00:00', -1, 15, '23:45'],
    ['10:07', 1, 15, '10:15'],
  ])('from %s by %s with step %s gives %s', (from, dir, step, want) => {
    expect(stepTime(from, dir, step)).toBe(want)
  })

  it('the list runs from min to max by step and the near option breaks ties early', () => {
    const list = timeOptions(30, '08:00', '10:00')
    expect(list).toEqual(['08:00', '08:30', '09:00', '09:30', '10:00'])
    expect(nearestTime(list, '09:15')).toBe('09:00')
    expect(nearestTime(list, '09:16')).toBe('09:30')
    expect(nearestTime(list, null)).toBe('09:00')
  })

  it('TimePicker reads on blur and steps with the arrow keys', async () => {
    const value = ref<string | null>(null)
    const w = mount(
      defineComponent({
        setup: () => () => h(TimePicker, { modelValue: value.value, 'onUpdate:modelValue': (v: string | null) => (value.value = v) }),
      }),
    )
    const input = w.get('input')
    await input.setValue('930')
    await input.trigger('blur')
    expect(value.value).toBe('09:30')
    expect((input.element as HTMLInputElement).value).toBe('09:30')
    await input.setValue('7:75')
    await input.trigger('keydown', { key: 'Enter' })
    expect(value.value).toBe('09:30')
    expect((input.element as HTMLInputElement).value).toBe('09:30')
    await input.trigger('keydown', { key: 'ArrowUp' })
    expect(value.value).toBe('10:00')
    w.unmount()
  })
})

describe('month grid', () => {
  it('shows 42 days from the Monday of the week of the 1st', () => {
    const days = monthGrid('2026-02')
    expect(days).toHaveLength(42)
    expect(days[0]).toBe('2026-01-26')
    expect(days[41]).toBe('2026-03-08')
  })

  it.each<[string, string, boolean, string]>([
    ['2026-01-31', 'PageDown', false, '2026-02-28'],
    ['2026-01-31', 'PageDown', true, '2027-01-31'],
    ['2026-03-31', 'PageUp', false, '2026-02-28'],
    ['2026-12-09', 'End', false, '2026-12-13'], // a Wednesday to its Sunday
    ['2026-12-09', 'Home', false, '2026-12-07'],
    ['2026-01-31', 'ArrowRight', false, '2026-02-01'],
    ['2026-01-01', 'ArrowLeft', false, '2025-12-31'],
    ['2026-01-08', 'ArrowUp', false, '2026-01-01'],
    ['2026-01-28', 'ArrowDown', false, '2026-02-04'],
  ])('%s with %s (shift %s) moves to %s', (from, key, shift, want) => {
    expect(moveDay(from, key, shift)).toBe(want)
  })

  it.each<[string, string | null, string | null, string, string]>([
    ['2026-12', '2026-12-20', '2026-12-03', '2026-12-10', '2026-12-20'],
    ['2026-12', '2027-01-02', '2026-12-03', '2026-12-10', '2026-12-03'],
    ['2026-12', null, null, '2026-12-10', '2026-12-10'],
    ['2027-02', null, '2026-12-03', '2026-12-10', '2027-02-01'],
  ])('the tab stop of %s (focus %s, selected %s, today %s) is %s', (month, focus, selected, today, want) => {
    expect(tabStopDay(month, focus, selected, today)).toBe(want)
  })

  it('the years view of 2031 starts its block at 2028', () => {
    expect(yearBlockStart(2031)).toBe(2028)
    expect(yearBlockStart(2028)).toBe(2028)
  })

  it('ArrowRight from the last day asks to view the next month; disabled days cannot be chosen', async () => {
    const w = mount(CalendarGrid, {
      props: { month: '2026-01', today: '2026-01-15', focusDay: '2026-01-31', min: '2026-01-10' },
      attachTo: document.body,
    })
    await w.get('[data-day="2026-01-31"]').trigger('keydown', { key: 'ArrowRight' })
    expect(w.emitted('update:focusDay')!.at(-1)).toEqual(['2026-02-01'])
    expect(w.emitted('navigate')).toEqual([['2026-02']])
    const before = w.get('[data-day="2026-01-05"]')
    expect(before.attributes('disabled')).toBeDefined()
    await w.get('[data-day="2026-01-12"]').trigger('keydown', { key: 'Enter' })
    expect(w.emitted('select')).toEqual([['2026-01-12']])
    // one tab stop, and today marked as the current date
    expect(w.findAll('button[tabindex="0"]').map((b) => b.attributes('data-day'))).toEqual(['2026-01-31'])
    expect(w.get('[data-day="2026-01-15"]').attributes('aria-current')).toBe('date')
    w.unmount()
  })
})

describe('DatePicker', () => {
  afterEach(() => document.body.replaceChildren())

  it.each([
    ['the date picker', '../src/date/DatePicker.vue', 'button.ui-datepick', '2026-05-14', '[data-day="2026-05-14"]'],
    ['the time picker', '../src/date/TimePicker.vue', 'button.ui-time-btn', '10:30', '[data-time="10:30"]'],
  ])('%s puts the focus on the chosen value at its very first opening', async (_name, file, trigger, value, chosen) => {
    // a fresh page: the popover's panel is not loaded yet
    vi.resetModules()
    const { default: Picker } = await import(/* @vite-ignore */ file)
    const w = mount(Picker, { props: { modelValue: value }, attachTo: document.body })
    await w.get(trigger).trigger('click')
    await vi.waitFor(() => expect(document.activeElement?.matches(chosen)).toBe(true))
  })

  it('opening with a future min shows the month of min with min holding the tab stop and Today disabled', async () => {
    const min = '2099-03-10'
    const w = mount(DatePicker, { props: { min }, attachTo: document.body })
    await w.get('button.ui-datepick').trigger('click')
    // the popover's panel loads on the first opening
    await vi.waitFor(() => expect(document.body.querySelector('.ui-cal-day[tabindex="0"]')).not.toBeNull())
    const stop = document.body.querySelector<HTMLButtonElement>('.ui-cal-day[tabindex="0"]')
    expect(stop?.dataset.day).toBe(min)
    const today = Array.from(document.body.querySelectorAll<HTMLButtonElement>('.ui-datepop-foot button')).find((b) =>
      /Today/.test(b.textContent ?? ''),
    )
    expect(today?.disabled).toBe(true)
    w.unmount()
  })
})

describe('DateTimeField', () => {
  it('a chosen day with no time is 09:00 in Tashkent, 04:00 UTC, as ISO text with milliseconds', async () => {
    const value = ref<string | null>(null)
    const w = mount(
      defineComponent({
        setup: () => () => h(DateTimeField, { modelValue: value.value, 'onUpdate:modelValue': (v: string | null) => (value.value = v) }),
      }),
    )
    w.findComponent(DatePicker).vm.$emit('update:modelValue', '2026-12-08')
    await nextTick()
    expect(value.value).toBe('2026-12-08T04:00:00.000Z')
    w.findComponent(TimePicker).vm.$emit('update:modelValue', '14:30')
    await nextTick()
    expect(value.value).toBe('2026-12-08T09:30:00.000Z')
    w.findComponent(TimePicker).vm.$emit('update:modelValue', null)
    await nextTick()
    expect(value.value).toBe('2026-12-08T04:00:00.000Z')
    w.findComponent(DatePicker).vm.$emit('update:modelValue', null)
    await nextTick()
    expect(value.value).toBeNull()
    // the time field waits for a day
    expect(w.findComponent(TimePicker).get('input').attributes('disabled')).toBeDefined()
  })
})
