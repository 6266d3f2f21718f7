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
  compileMessage(text).variants.flatMap((v) => v.flatMap((p) => ('named' in p ? [p.named] : 'form' in p ? [p.form] : [])))

// The placeholders that carry a count, and the Russian words after a number that do not
// change with it (abbreviated units, prepositions, adverbs).
const COUNTS = new Set(['n', 'count', 'total', 'done', 'sent', 'families', 'leads', 'calls', 'messages', 'enrolled', 'enrol', 'chars', 'max', 'parts', 'created', 'skipped'])
const INVARIABLE = new Set(['мин', 'ч', 'д', 'дн', 'из', 'в', 'на', 'и', 'сейчас'])

/**
 * The counts of a Russian text whose following word does not agree with them: a count
 * followed by a noun needs plural variants (the text's own count, `n` or `count`) or a
 * {name:…} word form of its own.
 */
function countsWithoutForms(text: string): string[] {
  const { variants } = compileMessage(text)
  const out = new Set<string>()
  for (const v of variants) {
    v.forEach((p, i) => {
      if (!('named' in p) || !COUNTS.has(p.named)) return
      const next = v[i + 1]
      const word = next && 'text' in next ? /^\s+([а-яё]+)/i.exec(next.text)?.[1] : undefined
      const formed = next && 'form' in next ? next.form === p.named : false
      const spaced = next && 'text' in next && /^\s+$/.test(next.text) && v[i + 2] && 'form' in v[i + 2]!
      if (formed || spaced) return
      if (!word || INVARIABLE.has(word.toLowerCase())) return
      const byVariants = variants.length >= 3 && (p.named === 'n' || p.named === 'count' || onlyCount(v, p.named))
      if (!byVariants) out.add(p.named)
    })
  }
  return [...out]
}

/** Whether `name` is the one count of a variant, so that the caller's count is that number. */
function onlyCount(v: ReturnType<typeof compileMessage>['variants'][number], name: string): boolean {
  return v.every((p) => !('named' in p) || !COUNTS.has(p.named) || p.named === name)
}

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

describe('Russian plurals', () => {
  it.each([
    ['для {n} лидов', ['n']],
    ['{n} лид | {n} лида | {n} лидов', []],
    ['Выбрано: {n}', []],
    ['{n} мин', []],
    ['{done} из {total} шагов', ['total']],
    ['{done} из {total} {total:шага|шагов|шагов}', []],
    ['{sent} из {total} | {sent} из {total} сообщений', ['total']],
  ])('%s lacks forms for %j', (text, want) => {
    expect(countsWithoutForms(text)).toEqual(want)
  })

  it('gives every ru text whose count is followed by a noun its plural forms', () => {
    const missing: string[] = []
    const scan = (map: Record<string, unknown>, where: string) => {
      for (const [k, v] of Object.entries(map)) {
        const names = countsWithoutForms(String(v))
        if (names.length) missing.push(`${where} ${k} (${names.join(', ')}): ${String(v)}`)
      }
    }
    for (const name of BUNDLES) scan(bundle('ru', name), name)
    scan(kitRu, 'kit')
    expect(missing).toEqual([])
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
