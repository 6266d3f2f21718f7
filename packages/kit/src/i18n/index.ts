// The kit's texts go through one translate function. The application plugs its own
// translator and current language in with `setKitI18n`; until then (and for any key
// the translator does not know) the kit's English texts are used.
import { computed, shallowRef, type ComputedRef } from 'vue'
import en from './en'
import type { Lang } from '../format/number'

export type Named = Record<string, unknown>
export type TranslateFn = (key: string, named?: Named, count?: number) => string

export interface KitI18n {
  /** The application's translator; it answers the key itself when it has no text. */
  translate?: TranslateFn
  /** The current interface language (read reactively). */
  language?: () => string
}

const current = shallowRef<Required<KitI18n>>({ translate: (k) => k, language: () => 'en' })

export function setKitI18n(i18n: KitI18n): void {
  current.value = {
    translate: i18n.translate ?? ((k) => k),
    language: i18n.language ?? (() => 'en'),
  }
}

/** Fills "{name}" placeholders; a message with " | " variants picks by count as English does. */
export function fillMessage(text: string, named?: Named, count?: number): string {
  let msg = text
  if (msg.includes(' | ')) {
    const parts = msg.split(' | ')
    const c = count ?? (typeof named?.n === 'number' ? (named.n as number) : 1)
    msg = parts.length >= 3 ? parts[c === 0 ? 0 : c === 1 ? 1 : 2] : parts[Math.abs(c) === 1 ? 0 : 1]
  }
  if (!named) return msg
  return msg.replace(/\{\s*([A-Za-z_][A-Za-z0-9_]*)\s*\}/g, (m, name: string) =>
    name in named ? String(named[name] ?? '') : m,
  )
}

/** Translates a key of the kit dictionary (or any key, with the kit's English as fallback). */
export function kt(key: string, named?: Named, count?: number): string {
  const out = current.value.translate(key, named, count)
  if (out && out !== key) return out
  const fallback = en[key]
  return fallback === undefined ? key : fillMessage(fallback, named, count)
}

/** The interface language as the kit understands it (any other value counts as English). */
export function kitLanguage(): Lang {
  const l = current.value.language()
  return l === 'uz' || l === 'ru' ? l : 'en'
}

/** The formatting language: "ru" or "en" when current, else "uz". */
export function formatLanguage(): Lang {
  const l = current.value.language()
  return l === 'ru' || l === 'en' ? l : 'uz'
}

export function useKitLanguage(): ComputedRef<Lang> {
  return computed(() => formatLanguage())
}

export { en as kitMessagesEn }
