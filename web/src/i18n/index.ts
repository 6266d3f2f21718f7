// The page's translator: current language, per-language merged dictionaries, lazy
// loading of the kit dictionary and the desk's bundles, and the Vue binding.
// A language becomes current only after its dictionaries are in.

import { computed, inject, ref, type App, type ComputedRef, type InjectionKey, type Ref } from 'vue'
import { readPref, writePref } from '../api/prefs'
import { formatMessage, isLang, LANGUAGES, type Args, type Lang } from './message'

export { LANGUAGES, isLang, compileMessage, formatMessage, pluralIndex, type Lang } from './message'

export type Messages = Record<string, unknown>
export type BundleLoader = (lang: Lang) => Promise<Messages | { default: Messages }> | Messages

const FALLBACK: Lang = 'en'

const locale: Ref<Lang> = ref(FALLBACK)
// Bumped on every merge, so texts bound before a late bundle arrived follow it.
const revision = ref(0)
const messages: Record<Lang, Map<string, string>> = { uz: new Map(), ru: new Map(), en: new Map() }
const kitMerged = new Set<Lang>()
const loaders: BundleLoader[] = []
const loaderNames = new Set<string>()
// The language a switch is loading, so that bundles asked for meanwhile load for it too.
let switchingTo: Lang | null = null
const mergedPairs = new Set<string>()

const kitDictionaries: Record<Lang, () => Promise<{ default: Messages }>> = {
  uz: () => import('./kit/uz'),
  ru: () => import('./kit/ru'),
  en: () => import('./kit/en'),
}

function merge(lang: Lang, map: Messages | { default: Messages } | null | undefined): void {
  if (!map) return
  const m = (map as { default?: unknown }).default
  const flat = (m && typeof m === 'object' ? m : map) as Messages
  const target = messages[lang]
  for (const [k, v] of Object.entries(flat)) if (typeof v === 'string') target.set(k, v)
  revision.value++
}

function navigatorLanguages(): readonly string[] {
  if (typeof navigator === 'undefined') return []
  if (navigator.languages && navigator.languages.length) return navigator.languages
  return navigator.language ? [navigator.language] : []
}

/** Address `lang`, else the saved choice, else the browser's languages, else Uzbek. */
export function pickStartLanguage(
  search: string = typeof location === 'undefined' ? '' : location.search,
  browser: readonly string[] = navigatorLanguages(),
): Lang {
  const fromAddress = new URLSearchParams(search).get('lang')
  if (isLang(fromAddress)) return fromAddress
  const saved = readPref<unknown>('language', null)
  if (isLang(saved)) return saved
  for (const tag of browser) {
    const code = tag.toLowerCase().split('-')[0]
    if (isLang(code)) return code
  }
  return 'uz'
}

/** Takes the start language; called once by the entry script, before anything is drawn. */
export function initLanguage(lang: Lang = pickStartLanguage()): void {
  locale.value = lang
}

export function currentLanguage(): Lang {
  return isLang(locale.value) ? locale.value : FALLBACK
}

/** Appends a loader; one registered under a `name` already taken is left out. */
export function registerMessageBundles(loader: BundleLoader, name?: string): void {
  if (name !== undefined) {
    if (loaderNames.has(name)) return
    loaderNames.add(name)
  }
  loaders.push(loader)
}

/** The language a switch is loading, until it is current. */
export function pendingLanguage(): Lang | null {
  return switchingTo
}

export async function loadLanguage(lang: Lang): Promise<void> {
  // The kit dictionary and every bundle are fetched at once; the kit's is merged first.
  const kit = kitMerged.has(lang) ? null : kitDictionaries[lang]()
  const bundles = loaders.map((loader, i) => {
    const pair = `${i}:${lang}`
    if (mergedPairs.has(pair)) return null
    return Promise.resolve()
      .then(() => loader(lang))
      .then(
        (map) => ({ pair, map }),
        // not noted as merged: the next load of this language tries it again
        () => null,
      )
  })
  if (kit) {
    merge(lang, await kit)
    kitMerged.add(lang)
  }
  for (const pending of bundles) {
    const loaded = await pending
    if (!loaded) continue
    merge(lang, loaded.map)
    mergedPairs.add(loaded.pair)
  }
}

export function setDocumentLanguage(lang: Lang): void {
  if (typeof document !== 'undefined') document.documentElement.lang = lang
}

export async function setLanguage(lang: Lang, options: { remember?: boolean } = {}): Promise<void> {
  switchingTo = lang
  try {
    await Promise.all([loadLanguage(lang), lang === FALLBACK ? null : loadLanguage(FALLBACK)])
  } finally {
    if (switchingTo === lang) switchingTo = null
  }
  locale.value = lang
  if (options.remember !== false) writePref('language', lang)
  setDocumentLanguage(lang)
}

/** The frame's language switch: anything but the three codes is ignored, failures too. */
export async function switchLanguage(lang: unknown): Promise<void> {
  if (!isLang(lang)) return
  try {
    await setLanguage(lang)
  } catch {
    // the dictionaries did not load: the interface stays in its language
  }
}

function lookup(key: string, lang: Lang): string | undefined {
  return messages[lang].get(key) ?? messages[FALLBACK].get(key)
}

/** translate(key), translate(key, named), translate(key, count) or translate(key, named, count). */
export function translate(key: string, named?: Args | number, count?: number): string {
  // Reading both refs makes every bound text follow a switch or a late bundle.
  void revision.value
  const lang = currentLanguage()
  if (typeof named === 'number') {
    count = named
    named = undefined
  }
  const text = lookup(key, lang)
  if (text === undefined) return key
  return formatMessage(lang, text, named, count)
}

export type Translate = typeof translate

export interface I18n {
  t: Translate
  locale: ComputedRef<Lang>
}

export const I18N_KEY: InjectionKey<I18n> = Symbol('i18n')

const i18n: I18n = { t: translate, locale: computed(() => currentLanguage()) }

/** The translator for components: `const { t, locale } = useI18n()`. */
export function useI18n(): I18n {
  return inject(I18N_KEY, i18n)
}

export const i18nPlugin = {
  install(app: App) {
    app.provide(I18N_KEY, i18n)
    app.config.globalProperties.$t = translate
  },
}

/** Test hook: forget every merged dictionary and loader. */
export function resetTranslator(): void {
  for (const l of LANGUAGES) messages[l].clear()
  kitMerged.clear()
  mergedPairs.clear()
  loaders.length = 0
  loaderNames.clear()
  switchingTo = null
  locale.value = FALLBACK
  revision.value++
}

declare module 'vue' {
  interface ComponentCustomProperties {
    $t: Translate
  }
}
