// State kept in the address's query. Writes made in the same task merge into one navigation.
import { computed, type WritableComputedRef } from 'vue'
import { useRoute, useRouter, type LocationQuery, type LocationQueryValue, type Router } from 'vue-router'

export type RawQuery = LocationQueryValue | LocationQueryValue[] | undefined
export type QueryValue = string | string[] | null | undefined

export interface Codec<T> {
  parse(raw: RawQuery): T
  serialize(value: T): QueryValue
}

function first(raw: RawQuery): string | undefined {
  const v = Array.isArray(raw) ? raw[0] : raw
  return v === null || v === undefined ? undefined : v
}

function all(raw: RawQuery): string[] {
  if (raw === null || raw === undefined) return []
  return (Array.isArray(raw) ? raw : [raw]).filter((v): v is string => typeof v === 'string')
}

export const codecs = {
  string(def = ''): Codec<string> {
    return {
      parse: (raw) => first(raw) ?? def,
      serialize: (v) => (v === def || v === '' ? undefined : v),
    }
  },
  number(def: number): Codec<number> {
    return {
      parse: (raw) => {
        const t = first(raw)
        if (t === undefined || t.trim() === '') return def
        const n = Number(t)
        return Number.isFinite(n) ? n : def
      },
      serialize: (v) => (v === def ? undefined : String(v)),
    }
  },
  optionalNumber(): Codec<number | null> {
    return {
      parse: (raw) => {
        const t = first(raw)
        if (t === undefined || t.trim() === '') return null
        const n = Number(t)
        return Number.isFinite(n) ? n : null
      },
      serialize: (v) => (v === null || v === undefined ? undefined : String(v)),
    }
  },
  boolean(def = false): Codec<boolean> {
    return {
      parse: (raw) => {
        const t = first(raw)
        if (t === undefined) return def
        return t === '1' || t === 'true'
      },
      serialize: (v) => (v === def ? undefined : v ? '1' : '0'),
    }
  },
  enum<T extends string>(values: readonly T[], def: T): Codec<T> {
    return {
      parse: (raw) => {
        const t = first(raw)
        return t !== undefined && (values as readonly string[]).includes(t) ? (t as T) : def
      },
      serialize: (v) => (v === def ? undefined : v),
    }
  },
  list(): Codec<string[]> {
    return {
      parse: (raw) => all(raw).flatMap((t) => t.split(',')).filter((p) => p !== ''),
      serialize: (v) => (!v || v.length === 0 ? undefined : [...v]),
    }
  },
  numberList(): Codec<number[]> {
    return {
      parse: (raw) =>
        all(raw)
          .flatMap((t) => t.split(','))
          .filter((p) => p !== '')
          .map(Number)
          .filter((n) => Number.isFinite(n)),
      serialize: (v) => (!v || v.length === 0 ? undefined : v.map(String)),
    }
  },
  day(): Codec<string | null> {
    return {
      parse: (raw) => {
        const t = first(raw)
        return t !== undefined && /^\d{4}-\d{2}-\d{2}$/.test(t) ? t : null
      },
      serialize: (v) => v ?? undefined,
    }
  },
}

interface Pending {
  patch: Record<string, QueryValue>
  push: boolean
}
const pending = new WeakMap<Router, Pending>()

/** Sets or removes query keys; calls within one task become one navigation (push when any asked). */
export function patchQuery(router: Router, patch: Record<string, QueryValue>, push = false): Promise<void> {
  const p = pending.get(router)
  if (p) {
    Object.assign(p.patch, patch)
    p.push = p.push || push
    return Promise.resolve()
  }
  const rec: Pending = { patch: { ...patch }, push }
  pending.set(router, rec)
  return new Promise<void>((resolve) => {
    queueMicrotask(() => {
      pending.delete(router)
      const route = router.currentRoute.value
      const query: LocationQuery = { ...route.query }
      for (const [k, v] of Object.entries(rec.patch)) {
        if (v === null || v === undefined || (Array.isArray(v) && v.length === 0)) delete query[k]
        else query[k] = v
      }
      const to = { path: route.path, hash: route.hash, query }
      const nav = rec.push ? router.push(to) : router.replace(to)
      nav.then(() => resolve(), () => resolve())
    })
  })
}

/** Closes an overlay opened by a query key: back when that undoes the opening, else replace. */
export function closeQueryKey(router: Router, key: string): Promise<unknown> {
  const route = router.currentRoute.value
  const query: LocationQuery = { ...route.query }
  delete query[key]
  const target = router.resolve({ path: route.path, hash: route.hash, query })
  const back = (globalThis.history?.state as { back?: string | null } | null)?.back
  if (back && back === target.fullPath) {
    router.back()
    return Promise.resolve()
  }
  return router.replace(target)
}

export function useQueryParam<T>(key: string, codec: Codec<T>, push = false): WritableComputedRef<T> {
  const route = useRoute()
  const router = useRouter()
  return computed({
    get: () => codec.parse(route.query[key]),
    set: (v: T) => {
      void patchQuery(router, { [key]: codec.serialize(v) }, push)
    },
  })
}

export type QueryParams<S extends Record<string, Codec<unknown>>> = {
  [K in keyof S]: WritableComputedRef<S[K] extends Codec<infer T> ? T : never>
} & { reset(): void }

export function useQueryParams<S extends Record<string, Codec<unknown>>>(schema: S): QueryParams<S> {
  const router = useRouter()
  const out: Record<string, unknown> = {}
  for (const key of Object.keys(schema)) out[key] = useQueryParam(key, schema[key])
  out.reset = () => {
    const patch: Record<string, QueryValue> = {}
    for (const key of Object.keys(schema)) patch[key] = undefined
    void patchQuery(router, patch)
  }
  return out as QueryParams<S>
}
