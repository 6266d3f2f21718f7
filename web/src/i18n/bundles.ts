// The desk's message bundles: one JSON file per language and bundle. A language's
// bundles are merged at build time into one chunk, fetched with the page's first
// scripts rather than as seventeen requests after the kit dictionary.

import type { Lang, Messages } from './index'

export const BUNDLES = [
  'automations', 'calls', 'campaigns', 'common', 'home', 'inbox', 'lead', 'leads', 'library', 'pipeline',
  'recorder', 'reports', 'settings', 'shell', 'mentra', 'tasks', 'team', 'workspace',
] as const

/** One language's bundle files (as a glob gives them) merged in the order of the list. */
export function mergeBundles(lang: Lang, files: Record<string, Messages>): Messages {
  return Object.assign(
    {},
    ...BUNDLES.map((b) => {
      const map = files[`./bundles/${lang}/${b}.json`]
      if (!map) throw new Error(`missing message bundle ${lang}/${b}`)
      return map
    }),
  )
}

const perLanguage: Record<Lang, () => Promise<{ default: Messages }>> = {
  uz: () => import('./bundles-uz'),
  ru: () => import('./bundles-ru'),
  en: () => import('./bundles-en'),
}

export async function loadFeatureBundles(lang: Lang): Promise<Messages> {
  return (await perLanguage[lang]()).default
}
