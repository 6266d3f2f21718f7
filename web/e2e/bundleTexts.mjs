// Which English texts of the message bundles a page still shows in another language.
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { ROOT } from './harness.mjs'

/** A text's plural variants: split at bars outside braces (a {n:day|days} word form stays whole). */
function variantsOf(text) {
  const out = ['']
  let depth = 0
  for (const ch of text) {
    if (ch === '{') depth++
    else if (ch === '}') depth = Math.max(0, depth - 1)
    if (ch === '|' && depth === 0) out.push('')
    else out[out.length - 1] += ch
  }
  return out.map((x) => x.trim())
}

const bundle = (lang, name) => JSON.parse(readFileSync(join(ROOT, 'web/src/i18n/bundles', lang, `${name}.json`), 'utf8'))

/** Texts on screen (whole text nodes and labels) that are English texts of the bundles left untranslated. */
export async function englishLeftIn(page, lang, names, root = 'body') {
  const english = new Set()
  const patterns = []
  const escape = (s) => s.replace(/[.*+?^$()|[\]\\]/g, '\\$&')
  for (const name of names) {
    const en = bundle('en', name)
    const other = bundle(lang, name)
    for (const [k, v] of Object.entries(en)) {
      if (other[k] === v) continue
      for (const variant of variantsOf(v)) {
        if (!variant.includes('{')) english.add(variant)
        // a text that is mostly placeholders would match any English sentence of the core's
        else if (variant.replace(/\{[^}]*\}/g, '').trim().length >= 12) patterns.push(new RegExp(`^${escape(variant).replace(/\\?\{[^}]*\\?\}/g, '.+')}$`))
      }
    }
  }
  const shown = await page.evaluate((selector) => {
    const out = []
    const top = document.querySelector(selector) ?? document.body
    const walker = document.createTreeWalker(top, NodeFilter.SHOW_TEXT)
    for (let n = walker.nextNode(); n; n = walker.nextNode()) out.push((n.textContent ?? '').trim())
    for (const el of top.querySelectorAll('[aria-label],[placeholder],[title]'))
      for (const a of ['aria-label', 'placeholder', 'title']) if (el.getAttribute(a)) out.push(el.getAttribute(a).trim())
    return out
  }, root)
  return [...new Set(shown.filter((s) => english.has(s) || patterns.some((p) => p.test(s))))]
}
