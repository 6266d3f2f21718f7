import { describe, expect, it, vi } from 'vitest'
import { nextTick, ref } from 'vue'
import { useNoteDraft } from './useNoteDraft'

function draft(note: string | undefined) {
  const stored = ref<string | undefined>(note)
  const save = vi.fn(async () => {})
  return { stored, save, d: useNoteDraft(() => stored.value, save) }
}

describe('useNoteDraft', () => {
  it('follows the stored note while nobody types, and keeps what is being typed when it changes', async () => {
    const { stored, d } = draft('Prefers evenings')
    expect(d.text.value).toBe('Prefers evenings')
    stored.value = 'Call after six'
    await nextTick()
    expect(d.text.value).toBe('Call after six')
    d.focused.value = true
    d.text.value = 'Call after se'
    stored.value = 'Changed elsewhere'
    await nextTick()
    expect(d.text.value).toBe('Call after se')
  })

  it('saves the trimmed text on leaving, and nothing when it is what is stored', async () => {
    const { save, d } = draft('Prefers evenings')
    d.focused.value = true
    d.text.value = ' Prefers evenings  '
    await d.leave()
    expect([save.mock.calls.length, d.focused.value]).toEqual([0, false])
    d.text.value = ' Wants a woman teacher '
    await d.leave()
    expect(save).toHaveBeenCalledWith('Wants a woman teacher')
  })

  it('saves nothing while there is no lead', async () => {
    const { save, d } = draft(undefined)
    d.text.value = 'A note'
    await d.leave()
    expect(save).not.toHaveBeenCalled()
  })
})
