// A small run-time description of the JSON the core answers, from which the page's types are
// inferred (`Infer`), so that a declared type and its check cannot drift apart. `check` finds
// where a value does not fit; a strict check also refuses members the description lacks.

export interface Problem {
  /** Where in the value, as `.items[3].stage_kind`. */
  path: string
  expected: string
  got: string
}

export interface Schema<T> {
  /** What the value should be, in a few words, for the problem list. */
  readonly expected: string
  /** Whether the value fits, members the description lacks allowed: the quick test of every answer. */
  fits(value: unknown): boolean
  /** Adds every place where `value` does not fit to `problems`. */
  visit(value: unknown, path: string, problems: Problem[], strict: boolean): void
  /** Carries the type only; never set. */
  readonly __type?: T
}

export type Infer<S> = S extends Schema<infer T> ? T : never

/** A member of an object that may be absent (not the same as null). */
export interface Optional<T> extends Schema<T> {
  readonly optional: true
}

type Shape = Record<string, Schema<unknown>>
type OptionalKeys<S extends Shape> = { [K in keyof S]: S[K] extends Optional<unknown> ? K : never }[keyof S]
type Flat<T> = { [K in keyof T]: T[K] } & {}
export type ObjectOf<S extends Shape> = Flat<
  { [K in Exclude<keyof S, OptionalKeys<S>>]: Infer<S[K]> } & { [K in OptionalKeys<S>]?: Infer<S[K]> }
>

export interface ObjectSchema<S extends Shape> extends Schema<ObjectOf<S>> {
  readonly shape: S
}

function describe(value: unknown): string {
  if (value === null) return 'null'
  if (Array.isArray(value)) return 'a list'
  if (typeof value === 'string') return JSON.stringify(value.length > 40 ? `${value.slice(0, 40)}…` : value)
  if (typeof value === 'object') return 'an object'
  return String(value)
}

function leaf<T>(expected: string, fits: (v: unknown) => boolean): Schema<T> {
  return {
    expected,
    fits,
    visit(value, path, problems) {
      if (!fits(value)) problems.push({ path, expected, got: describe(value) })
    },
  }
}

export const text = leaf<string>('a text', (v) => typeof v === 'string')
export const number = leaf<number>('a number', (v) => typeof v === 'number' && Number.isFinite(v))
export const integer = leaf<number>('a whole number', (v) => typeof v === 'number' && Number.isSafeInteger(v))
export const boolean = leaf<boolean>('true or false', (v) => typeof v === 'boolean')
export const nothing = leaf<null>('null', (v) => v === null)
/** A value the page passes on without reading into it. */
export const opaque = leaf<unknown>('anything', () => true)

/** One of the listed values exactly. */
export function literal<const L extends readonly (string | number | boolean)[]>(...values: L): Schema<L[number]> {
  const allowed = new Set<unknown>(values)
  return leaf(`one of ${values.map((v) => JSON.stringify(v)).join(', ')}`, (v) => allowed.has(v))
}

export function nullable<T>(inner: Schema<T>): Schema<T | null> {
  return {
    expected: `${inner.expected} or null`,
    fits: (value) => value === null || inner.fits(value),
    visit(value, path, problems, strict) {
      if (value !== null) inner.visit(value, path, problems, strict)
    },
  }
}

export function optional<T>(inner: Schema<T>): Optional<T> {
  return { expected: inner.expected, optional: true, fits: inner.fits, visit: inner.visit }
}

export function list<T>(item: Schema<T>): Schema<T[]> {
  const expected = `a list of ${item.expected}`
  const itemFits = item.fits
  return {
    expected,
    fits(value) {
      if (!Array.isArray(value)) return false
      for (let i = 0; i < value.length; i++) if (!itemFits(value[i])) return false
      return true
    },
    visit(value, path, problems, strict) {
      if (!Array.isArray(value)) {
        problems.push({ path, expected, got: describe(value) })
        return
      }
      for (let i = 0; i < value.length; i++) item.visit(value[i], `${path}[${i}]`, problems, strict)
    },
  }
}

export function object<const S extends Shape>(shape: S): ObjectSchema<S> {
  const members = Object.entries(shape)
  const keys = members.map(([key]) => key)
  const tests = members.map(([, member]) => member.fits)
  const absentOk = members.map(([, member]) => !!(member as Partial<Optional<unknown>>).optional)
  return {
    expected: 'an object',
    shape,
    fits(value) {
      if (value === null || typeof value !== 'object' || Array.isArray(value)) return false
      const record = value as Record<string, unknown>
      for (let i = 0; i < keys.length; i++) {
        const v = record[keys[i]]
        if (v === undefined && !Object.hasOwn(record, keys[i])) {
          if (!absentOk[i]) return false
        } else if (!tests[i](v)) return false
      }
      return true
    },
    visit(value, path, problems, strict) {
      if (value === null || typeof value !== 'object' || Array.isArray(value)) {
        problems.push({ path, expected: 'an object', got: describe(value) })
        return
      }
      const record = value as Record<string, unknown>
      for (const [key, member] of members) {
        if (!Object.hasOwn(record, key)) {
          if (!(member as Partial<Optional<unknown>>).optional) problems.push({ path: `${path}.${key}`, expected: member.expected, got: 'nothing' })
          continue
        }
        member.visit(record[key], `${path}.${key}`, problems, strict)
      }
      if (strict) {
        for (const key of Object.keys(record)) {
          if (!Object.hasOwn(shape, key)) problems.push({ path: `${path}.${key}`, expected: 'no such member', got: describe(record[key]) })
        }
      }
    },
  }
}

/** The same members as `base` and those of `more` (which win). */
export function extend<const B extends Shape, const M extends Shape>(base: ObjectSchema<B>, more: M): ObjectSchema<Flat<Omit<B, keyof M> & M>> {
  return object({ ...base.shape, ...more } as Flat<Omit<B, keyof M> & M>)
}

/** A map from the listed keys, each optional, to values of one description. */
export function keyed<const K extends string, V>(keys: readonly K[], value: Schema<V>): Schema<Partial<Record<K, V>>> {
  const shape: Record<string, Schema<unknown>> = {}
  for (const k of keys) shape[k] = optional(value)
  return object(shape) as unknown as Schema<Partial<Record<K, V>>>
}

/** The first of the descriptions the value fits; the problems of the closest one otherwise. */
export function oneOf<const A extends readonly Schema<unknown>[]>(...options: A): Schema<Infer<A[number]>> {
  return {
    expected: options.map((o) => o.expected).join(' or '),
    fits: (value) => options.some((o) => o.fits(value)),
    visit(value, path, problems, strict) {
      let best: Problem[] | null = null
      for (const option of options) {
        const found: Problem[] = []
        option.visit(value, path, found, strict)
        if (found.length === 0) return
        if (!best || found.length < best.length) best = found
      }
      problems.push(...(best ?? []))
    },
  }
}

/** Every place where the value does not fit, at most `limit` of them. */
export function problemsOf(schema: Schema<unknown>, value: unknown, strict = false, limit = 20): Problem[] {
  if (!strict && schema.fits(value)) return []
  const problems: Problem[] = []
  schema.visit(value, '', problems, strict)
  return problems.slice(0, limit)
}

export function problemText(p: Problem): string {
  return `${p.path || 'the answer'}: ${p.expected} expected, ${p.got} found`
}
