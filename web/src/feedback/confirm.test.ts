// The confirmation service: the reason a dialog gives back, the queue that shows one
// request after another, and an action that fails inside the dialog.
import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { i18nPlugin, loadLanguage } from '../i18n'
import { askConfirm, reasonMissing, reasonText, SETTLE_DELAY_MS } from './confirm'
import ConfirmHost from './ConfirmHost.vue'

describe('the reason text', () => {
  const other = 'Other'
  it.each<[string, string | null, string, string, boolean]>([
    // name, chip, typed, reason, missing when required
    ['nothing', null, '   ', '', true],
    ['typed text alone', null, '  too far  ', 'too far', false],
    ['a ready-made chip alone', 'Too expensive', '', 'Too expensive', false],
    ['a chip and a detail', 'Too expensive', ' wants a discount ', 'Too expensive: wants a discount', false],
    ['the free chip alone', other, '', '', true],
    ['the free chip and text', other, 'moved away', 'moved away', false],
  ])('%s', (_name, chip, typed, reason, missing) => {
    expect(reasonText(chip, typed, other)).toBe(reason)
    expect(reasonMissing('required', chip, typed, other)).toBe(missing)
    expect(reasonMissing('optional', chip, typed, other)).toBe(false)
  })
})

describe('ConfirmHost', () => {
  let host: ReturnType<typeof mount> | null = null
  beforeEach(async () => {
    await loadLanguage('en')
    host = mount(ConfirmHost, { attachTo: document.body, global: { plugins: [i18nPlugin] } })
    await nextTick()
  })
  afterEach(async () => {
    // every test settles its requests; let the last one leave the queue
    await new Promise((r) => setTimeout(r, SETTLE_DELAY_MS + 20))
    host?.unmount()
    document.body.innerHTML = ''
  })

  const shownTitle = () => document.querySelector('.cf-title')?.textContent ?? null
  const click = async (selector: string) => {
    ;(document.querySelector(selector) as HTMLElement).click()
    await flushPromises()
  }
  const wait = (ms: number) => new Promise((r) => setTimeout(r, ms))

  it('shows two requests one after the other and settles each once', async () => {
    const first = askConfirm({ title: 'Delete the template?', tone: 'danger' })
    const second = askConfirm({ title: 'Leave the editor?' })
    await flushPromises()
    expect(shownTitle()).toBe('Delete the template?')
    await click('[data-confirm-ok]')
    expect(await first).toEqual({ reason: '' })
    await wait(SETTLE_DELAY_MS + 20)
    await flushPromises()
    expect(shownTitle()).toBe('Leave the editor?')
    await click('[data-confirm-cancel]')
    expect(await second).toBeNull()
  })

  it('refuses a required reason until a ready-made chip or text is given', async () => {
    const answer = askConfirm({
      title: 'Mark as lost?',
      reason: 'required',
      reasonChips: ['Too expensive', 'Chose another centre'],
      reasonOther: 'Other',
    })
    await flushPromises()
    await click('[data-confirm-ok]')
    expect(document.body.textContent).toContain('Write a reason')
    await click('[data-reason-chip="Other"]')
    expect(document.body.textContent).not.toContain('Write a reason')
    await click('[data-confirm-ok]')
    expect(document.body.textContent).toContain('Write a reason')
    await click('[data-reason-chip="Too expensive"]')
    const box = document.querySelector('[data-reason-text] textarea') as HTMLTextAreaElement
    box.value = 'asked for a discount'
    box.dispatchEvent(new Event('input'))
    await flushPromises()
    await click('[data-confirm-ok]')
    expect(await answer).toEqual({ reason: 'Too expensive: asked for a discount' })
  })

  it('keeps the dialog open when its action fails, and confirms once it succeeds', async () => {
    let fail = true
    const action = vi.fn(async () => {
      if (fail) throw new Error('refused')
    })
    let settled: unknown = 'pending'
    void askConfirm({ title: 'Send the campaign?', onConfirm: action }).then((a) => (settled = a))
    await flushPromises()
    await click('[data-confirm-ok]')
    expect(action).toHaveBeenCalledWith('')
    expect(settled).toBe('pending')
    expect(shownTitle()).toBe('Send the campaign?')
    fail = false
    await click('[data-confirm-ok]')
    expect(settled).toEqual({ reason: '' })
  })
})
