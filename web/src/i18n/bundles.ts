// The desk's message bundles: one JSON file per language and bundle, each its own small
// chunk. The start-up loads the frame's bundles; every other bundle is awaited by the
// built chunks that show its texts (web/bundle-texts.ts writes those awaits), each time
// for the current language and English, and again for every language switched to.

import { currentLanguage, loadLanguage, pendingLanguage, registerMessageBundles, type Lang, type Messages } from './index'
import { FIRST_BUNDLES, TEXTS_HOOK } from './loading'

export const BUNDLES = [
  'automations', 'calls', 'campaigns', 'common', 'home', 'inbox', 'lead', 'leads', 'library', 'pipeline',
  'recorder', 'reports', 'settings', 'shell', 'mentra', 'tasks', 'team', 'workspace',
] as const

export type BundleName = (typeof BUNDLES)[number]

// keyed "en/leads.json"; each a chunk of its own, named texts-<lang>-<bundle> by the build
const files = import.meta.glob<{ default: Messages }>('./*/*.json', { base: './bundles' })

async function loadBundle(lang: Lang, name: BundleName): Promise<Messages> {
  const file = files[`./${lang}/${name}.json`]
  if (!file) throw new Error(`missing message bundle ${lang}/${name}`)
  return (await file()).default
}

/** One language's bundles, loaded side by side and merged in the order of the list. */
export async function loadFeatureBundles(lang: Lang): Promise<Messages> {
  return Object.assign({}, ...(await Promise.all(BUNDLES.map((b) => loadBundle(lang, b)))))
}

/**
 * Registers the bundles with the translator (so that a language switch loads them too)
 * and loads them for the current language, English, and a language being switched to.
 */
export async function needBundles(names: readonly BundleName[]): Promise<void> {
  for (const name of names) registerMessageBundles((lang) => loadBundle(lang, name), `bundle:${name}`)
  const langs = new Set<Lang>([currentLanguage(), 'en'])
  const pending = pendingLanguage()
  if (pending) langs.add(pending)
  // every language settles before the caller goes on, even when one of them failed
  const failed = (await Promise.allSettled([...langs].map((lang) => loadLanguage(lang)))).find((r) => r.status === 'rejected')
  if (failed) throw failed.reason
}

/**
 * What the start-up loads before the first screen: the frame's bundles, and in development
 * (where no chunk awaits its own) every bundle. From then on each built chunk awaits the
 * bundles it shows through the hook; one that does not load leaves its keys on screen.
 */
export function startBundles(): Promise<void> {
  ;(globalThis as Record<string, unknown>)[TEXTS_HOOK] = (names: BundleName[]) => needBundles(names).catch(() => {})
  return needBundles(import.meta.env.DEV ? BUNDLES : FIRST_BUNDLES)
}
