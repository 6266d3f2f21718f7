// The desk's message bundles: one JSON file per language and bundle, each its own
// chunk, fetched in parallel the first time a language is loaded.

import type { Lang, Messages } from './index'

export const BUNDLES = [
  'automations', 'calls', 'campaigns', 'common', 'home', 'inbox', 'lead', 'leads', 'library', 'pipeline',
  'recorder', 'reports', 'settings', 'shell', 'mentra', 'tasks', 'team', 'workspace',
] as const

const files = import.meta.glob<Messages>('./bundles/*/*.json', { import: 'default' })

export async function loadFeatureBundles(lang: Lang): Promise<Messages> {
  const maps = await Promise.all(
    BUNDLES.map((b) => {
      const load = files[`./bundles/${lang}/${b}.json`]
      if (!load) throw new Error(`missing message bundle ${lang}/${b}`)
      return load()
    }),
  )
  return Object.assign({}, ...maps)
}
