/** Column id → ordered card keys. */
export type Arrangement = Record<string, string[]>

/** The arrangement with one card taken out of its column and put at `index` of `to`. */
export function moveKey(a: Arrangement, key: string, to: string, index: number): Arrangement {
  const out: Arrangement = {}
  for (const [c, keys] of Object.entries(a)) out[c] = keys.filter((k) => k !== key)
  if (!out[to]) return a
  const i = Math.max(0, Math.min(index, out[to].length))
  out[to] = [...out[to].slice(0, i), key, ...out[to].slice(i)]
  return out
}
