import { describe, expect, it, vi } from 'vitest'

vi.mock('./kit/ru', () => {
  throw new Error('the Russian dictionary could not be fetched')
})

const { currentLanguage, setLanguage, switchLanguage, translate } = await import('./index')

describe('a dictionary that cannot be loaded', () => {
  it('leaves the interface in its current language', async () => {
    await setLanguage('uz')
    await expect(setLanguage('ru')).rejects.toThrow()
    expect(currentLanguage()).toBe('uz')
    await switchLanguage('ru') // the frame's switch swallows the failure
    expect(currentLanguage()).toBe('uz')
    expect(translate('common.save')).toBe('Saqlash')
  })
})
