import { beforeEach, describe, expect, it, vi } from 'vitest'
import {
  currentLanguage, loadLanguage, pickStartLanguage, registerMessageBundles, resetTranslator, setLanguage,
  switchLanguage, translate,
} from './index'

beforeEach(() => {
  resetTranslator()
  localStorage.clear()
  document.documentElement.lang = 'en'
})

describe('start language', () => {
  it.each([
    ['?lang=ru with a saved uz', '?lang=ru', '"uz"', [], 'ru'],
    ['?lang=RU is ignored', '?lang=RU', null, ['en-US'], 'en'],
    ['?lang=de is ignored', '?lang=de', '"uz"', [], 'uz'],
    ['a saved de counts as none', '', '"de"', ['ru-RU'], 'ru'],
    ['a saved text that is not JSON counts as none', '', 'ru', ['en-GB'], 'en'],
    ['browser languages in order', '', null, ['de-DE', 'ru-RU', 'en-US'], 'ru'],
    ['uz-Cyrl-UZ gives uz', '', null, ['uz-Cyrl-UZ'], 'uz'],
    ['no match falls to Uzbek', '', null, ['de-DE'], 'uz'],
  ])('%s', (_name, search, saved, browser, want) => {
    if (saved !== null) localStorage.setItem('orrinvale.language', saved)
    expect(pickStartLanguage(search, browser)).toBe(want)
  })

  it('does not save a language taken from the address', () => {
    pickStartLanguage('?lang=ru', [])
    expect(localStorage.getItem('orrinvale.language')).toBeNull()
  })
})

describe('lookup and switching', () => {
  it('falls back to English, then to the key itself', async () => {
    registerMessageBundles((lang) => (lang === 'en' ? { 'crm.x.onlyEn': 'English only', 'crm.x.both': 'Both' } : { 'crm.x.both': 'Оба' }))
    await setLanguage('ru')
    expect(translate('crm.x.both')).toBe('Оба')
    expect(translate('crm.x.onlyEn')).toBe('English only')
    expect(translate('crm.x.nowhere')).toBe('crm.x.nowhere')
    expect(translate('common.save')).toBe('Сохранить') // the kit dictionary is merged too
  })

  it('saves the choice, sets the document language, and ignores unknown codes', async () => {
    await switchLanguage('uz')
    expect(currentLanguage()).toBe('uz')
    expect(localStorage.getItem('orrinvale.language')).toBe('"uz"')
    expect(document.documentElement.lang).toBe('uz')
    await switchLanguage('de')
    expect(currentLanguage()).toBe('uz')
  })

  it('retries a failed bundle loader at the next load of that language', async () => {
    let fail = true
    const loader = vi.fn(async () => {
      if (fail) throw new Error('offline')
      return { default: { 'crm.x.late': 'Arrived' } }
    })
    registerMessageBundles(loader)
    await setLanguage('en')
    expect(translate('crm.x.late')).toBe('crm.x.late')
    fail = false
    await loadLanguage('en')
    await loadLanguage('en')
    expect(translate('crm.x.late')).toBe('Arrived')
    expect(loader).toHaveBeenCalledTimes(2)
  })

  it('renders counted messages with the rules of the current language', async () => {
    registerMessageBundles((lang) =>
      lang === 'ru'
        ? { 'crm.x.count': '{n} лид | {n} лида | {n} лидов' }
        : { 'crm.x.count': '{n} lead | {n} leads' },
    )
    await setLanguage('ru')
    expect(translate('crm.x.count', { n: '21' }, 21)).toBe('21 лид')
    expect(translate('crm.x.count', 5)).toBe('5 лидов')
    await setLanguage('en')
    expect(translate('crm.x.count', 1)).toBe('1 lead')
  })
})
