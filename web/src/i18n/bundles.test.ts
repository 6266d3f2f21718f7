// The desk's bundles load by name, for the current language and English, and once asked
// for they follow every switch of language, also one that was under way when they came.
import { beforeEach, describe, expect, it } from 'vitest'
import { initLanguage, resetTranslator, setLanguage, translate } from './index'
import { needBundles } from './bundles'
import enLeads from './bundles/en/leads.json'
import ruLeads from './bundles/ru/leads.json'
import uzMentra from './bundles/uz/mentra.json'

beforeEach(() => {
  resetTranslator()
  localStorage.clear()
})

describe('bundles loaded by name', () => {
  it('loads a bundle in the current language and English, and no other bundle', async () => {
    initLanguage('ru')
    await needBundles(['leads'])
    expect(translate('crm.leads.title')).toBe(ruLeads['crm.leads.title'])
    await setLanguage('en')
    expect(translate('crm.leads.title')).toBe(enLeads['crm.leads.title'])
    expect(translate('crm.automations.title')).toBe('crm.automations.title')
    await needBundles(['automations'])
    expect(translate('crm.automations.title')).toBe('Automations')
  })

  it('loads a bundle asked for during a switch in the language being switched to', async () => {
    initLanguage('en')
    await needBundles(['common'])
    const switching = setLanguage('uz')
    await needBundles(['mentra'])
    await switching
    expect(translate('crm.mentra.list.title')).toBe(uzMentra['crm.mentra.list.title'])
  })
})
