// Page preferences in local storage: "orrinvale." + name, the value as JSON text.
// Storage that is closed or full never breaks the page; reads fall back, writes are dropped.

const PREFIX = 'orrinvale.'

export type Validator = (value: unknown) => boolean

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage
  } catch {
    return null
  }
}

export function readPref<T>(name: string, fallback: T, validator?: Validator): T {
  try {
    const raw = storage()?.getItem(PREFIX + name)
    if (raw == null) return fallback
    const value: unknown = JSON.parse(raw)
    if (validator && !validator(value)) return fallback
    return value as T
  } catch {
    return fallback
  }
}

export function writePref(name: string, value: unknown): void {
  try {
    const s = storage()
    if (!s) return
    if (value === null || value === undefined) s.removeItem(PREFIX + name)
    else s.setItem(PREFIX + name, JSON.stringify(value))
  } catch {
    // private window or full storage: the preference lasts for this page only
  }
}

export const isFiniteNumber: Validator = (v) => typeof v === 'number' && Number.isFinite(v)
export const isBoolean: Validator = (v) => v === true || v === false
/** Accepts a text equal to one of the given texts: oneOf('a', 'b') or oneOf(['a', 'b']). */
export function oneOf(...texts: (string | readonly string[])[]): Validator {
  const allowed = texts.flat()
  return (v) => typeof v === 'string' && allowed.includes(v)
}
