// One money text per language on every screen that shows a monthly fee or cost: the
// kit's format through the bundle's "{amount} / month", never one of a screen's own.
import { beforeAll, describe, expect, it } from 'vitest'
import { useFormat } from '@orrinvale/kit'
import { connectKit } from '../../boot/kit'
import { loadLanguage, registerMessageBundles, setLanguage, translate } from '../../i18n'
import { loadFeatureBundles } from '../../i18n/bundles'
import { perMonth } from './money'

const NB = '\u00a0'

beforeAll(async () => {
  registerMessageBundles(loadFeatureBundles)
  await Promise.all((['uz', 'ru', 'en'] as const).map((l) => loadLanguage(l)))
  connectKit()
})

describe('a monthly amount', () => {
  it.each([
    ['en', 450000, `450,000${NB}UZS / month`],
    ['ru', 450000, `450${NB}000${NB}сум / мес.`],
    ['uz', 450000, `450${NB}000${NB}so\u2018m / oy`],
    ['en', 1250000, `1,250,000${NB}UZS / month`],
    ['uz', 0, `0${NB}so\u2018m / oy`],
  ] as const)('in %s, %d reads %s', async (lang, value, want) => {
    await setLanguage(lang, { remember: false })
    expect(perMonth(translate, useFormat(), value)).toBe(want)
  })
})

// The screens that write a monthly fee or cost, and what a hand-made money text looks like.
const SCREENS = ['lead/LeadPanel.vue', 'calls/LiveLeadPanel.vue', 'lead/LeadForm.vue', 'settings/SourcesSection.vue', 'settings/CoursesSection.vue']
const sources = import.meta.glob<string>('../*/*.vue', { eager: true, query: '?raw', import: 'default' })
const OWN_FORMAT = /UZS|so['\u2018\u02bc]m|сум|toLocaleString|Intl\.NumberFormat|crm\.common\.perMonth/

describe('the screens with a monthly amount', () => {
  it.each(SCREENS)('%s writes it with perMonth alone', (file) => {
    const src = sources[`../${file}`]
    expect(src).toBeTypeOf('string')
    expect(src).toMatch(/perMonth\(t, fmt, /)
    expect(src.match(OWN_FORMAT)?.[0] ?? null).toBeNull()
  })
})
