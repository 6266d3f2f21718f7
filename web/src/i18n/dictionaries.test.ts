// The three languages carry exactly the same keys, each bundle only its own keys,
// and the kit dictionary covers every text the widget kit draws.
import { describe, expect, it } from 'vitest'
import { kitMessagesEn } from '@orrinvale/kit'
import { BUNDLES } from './bundles'
import kitEn from './kit/en'
import kitRu from './kit/ru'
import kitUz from './kit/uz'
import { compileMessage } from './message'

const files = import.meta.glob<Record<string, unknown>>('./bundles/*/*.json', { eager: true, import: 'default' })
const bundle = (lang: string, name: string) => files[`./bundles/${lang}/${name}.json`]

// The lead card's drawer, dialogs and composer keep the namespaces of the screens they serve.
const LEAD_CARD = ['panel', 'lost', 'won', 'delete', 'ai', 'reach', 'calls', 'form', 'new', 'edit']
  .map((p) => `crm.leads.${p}.`)
  .concat('crm.inbox.')

const placeholders = (text: string) =>
  compileMessage(text).variants.flatMap((v) => v.flatMap((p) => ('named' in p ? [p.named] : [])))

describe('message bundles', () => {
  it.each(BUNDLES.map((b) => [b]))('%s has the same keys in uz, ru and en, all of its own namespace', (name) => {
    const en = bundle('en', name)
    expect(en, `bundles/en/${name}.json`).toBeTruthy()
    for (const lang of ['uz', 'ru']) expect(Object.keys(bundle(lang, name)).sort()).toEqual(Object.keys(en).sort())
    const prefixes = name === 'shell' ? ['crm.nav.', 'crm.shell.', 'crm.signIn.'] : name === 'lead' ? LEAD_CARD : [`crm.${name}.`]
    for (const key of Object.keys(en)) expect(prefixes.some((p) => key.startsWith(p)), key).toBe(true)
  })

  it('never uses one key in two bundles or in a bundle and the kit dictionary', () => {
    const seen = new Map<string, string>(Object.keys(kitEn).map((k) => [k, 'kit']))
    for (const name of BUNDLES) {
      for (const key of Object.keys(bundle('en', name))) {
        expect(seen.get(key), key).toBeUndefined()
        seen.set(key, name)
      }
    }
  })

  it('keeps the placeholders of every English text in its translations', () => {
    const check = (en: Record<string, unknown>, other: Record<string, unknown>, where: string) => {
      for (const [k, v] of Object.entries(en)) {
        const want = new Set(placeholders(String(v)))
        expect(new Set(placeholders(String(other[k]))), `${where} ${k}`).toEqual(want)
      }
    }
    for (const name of BUNDLES) for (const lang of ['uz', 'ru']) check(bundle('en', name), bundle(lang, name), `${lang}/${name}`)
    check(kitEn, kitRu, 'kit ru')
    check(kitEn, kitUz, 'kit uz')
  })
})

describe('kit dictionary', () => {
  it('has the same keys in the three languages, all in the kit namespaces', () => {
    expect(Object.keys(kitRu).sort()).toEqual(Object.keys(kitEn).sort())
    expect(Object.keys(kitUz).sort()).toEqual(Object.keys(kitEn).sort())
    for (const key of Object.keys(kitEn)) expect(/^(common|shell|err2)\./.test(key), key).toBe(true)
  })

  it('translates every kit text the widget kit knows', () => {
    const kitKeys = Object.keys(kitMessagesEn).filter((k) => /^(common|shell|err2)\./.test(k))
    expect(kitKeys.filter((k) => !(k in kitEn))).toEqual([])
  })
})
