// The page's preferences in local storage: "orrinvale." and a name, holding JSON.
// A closed or failing storage reads as nothing saved and drops writes silently.

export const PREF_PREFIX = 'orrinvale.'

export type Validator<T> = (value: unknown) => value is T

export function readPref<T = unknown>(key: string, accept?: Validator<T>): T | undefined {
  try {
    const raw = globalThis.localStorage?.getItem(PREF_PREFIX + key)
    if (raw == null) return undefined
    const value: unknown = JSON.parse(raw)
    if (accept && !accept(value)) return undefined
    return value as T
  } catch {
    return undefined
  }
}

/** Saves a value as JSON; undefined removes the key. */
export function writePref(key: string, value: unknown): void {
  try {
    if (value === undefined) globalThis.localStorage?.removeItem(PREF_PREFIX + key)
    else globalThis.localStorage?.setItem(PREF_PREFIX + key, JSON.stringify(value))
  } catch {
    /* storage closed: the choice lasts for this page load only */
  }
}

export function removePref(key: string): void {
  writePref(key, undefined)
}

export function oneOf<T extends string>(...values: readonly T[]): Validator<T> {
  return (v: unknown): v is T => typeof v === 'string' && (values as readonly string[]).includes(v)
}

export const isBoolean: Validator<boolean> = (v: unknown): v is boolean => typeof v === 'boolean'

export const isStringList: Validator<string[]> = (v: unknown): v is string[] =>
  Array.isArray(v) && v.every((x) => typeof x === 'string')
