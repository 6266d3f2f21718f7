// Which desk bundles a piece of code names keys of: what the build (web/bundle-texts.ts)
// makes each chunk wait for before it is shown.

// A text key, or the start of one that the code completes ('crm.common.outcome.' + o,
// `crm.leads.${view}`), with the character after it.
const KEY = /(["'`])(crm\.[A-Za-z0-9_.]*)(.?)/g

/** Which bundles hold the key `text`, or with `prefix`, a key that begins with it. */
export function bundlesOf(keys: ReadonlyMap<string, readonly string[]>, text: string, prefix: boolean): string[] {
  const out: string[] = []
  for (const [bundle, list] of keys) if (list.some((k) => k === text || (prefix && k.startsWith(text)))) out.push(bundle)
  return out
}

/**
 * The bundles whose keys a module's code names. A whole string is one key ('crm.leads' is
 * a table's name, no text); one that ends in a dot or goes on with more code is the start
 * of every key it could become.
 */
export function bundlesNamed(keys: ReadonlyMap<string, readonly string[]>, code: string): Set<string> {
  const found = new Set<string>()
  for (const [, quote, text, next] of code.matchAll(KEY)) {
    const whole = next === quote && !text.endsWith('.')
    for (const b of bundlesOf(keys, text, !whole)) found.add(b)
  }
  return found
}
