// Build step that loads each message bundle with the code that shows it. A chunk whose
// modules name keys of a bundle ends by awaiting that bundle (`needBundles` in
// src/i18n/bundles.ts, which the start-up hands to the chunks as a global),
// so a screen or an overlay that imports the chunk is shown only once its texts are in.
// The bundles the start-up loads itself (`first`) are never awaited, and the build fails
// if the first script would have to wait for any other. The await is added to the
// finished chunks: an await inside a module would change how the modules are split.
import { readdirSync, readFileSync } from 'node:fs'
import { basename, join } from 'node:path'
import type { Plugin } from 'vite'
import { bundlesNamed } from './src/i18n/bundleKeys.ts'
import { TEXTS_HOOK } from './src/i18n/loading.ts'

export interface BundleTextsOptions {
  /** The folder of the English bundles (`<bundle>.json`): which keys each bundle holds. */
  bundles: string
  /** The bundles the start-up loads before anything is shown. */
  first: readonly string[]
  /** Modules to read for keys: the page's and the kit's sources. */
  include: (id: string) => boolean
}

export function bundleTexts(options: BundleTextsOptions): Plugin {
  const keys = new Map<string, string[]>()
  const first = new Set(options.first)
  // module id → the bundles it names that the start-up does not load
  const needs = new Map<string, string[]>()
  const chunkNeeds = (moduleIds: readonly string[]) => [...new Set(moduleIds.flatMap((id) => needs.get(id) ?? []))].sort()
  return {
    name: 'orrinvale-bundle-texts',
    apply: 'build',
    enforce: 'post',
    buildStart() {
      keys.clear()
      needs.clear()
      for (const file of readdirSync(options.bundles).filter((f) => f.endsWith('.json')).sort()) {
        const path = join(options.bundles, file)
        this.addWatchFile(path)
        keys.set(basename(file, '.json'), Object.keys(JSON.parse(readFileSync(path, 'utf8'))))
      }
    },
    // the chunk of a bundle is named by its language and bundle: texts-en-leads-….js
    outputOptions(output) {
      const names = output.chunkFileNames
      return {
        ...output,
        chunkFileNames: (chunk) => {
          const m = /\/i18n\/bundles\/([a-z]+)\/([a-z]+)\.json$/.exec(chunk.facadeModuleId ?? '')
          if (m) return `assets/texts-${m[1]}-${m[2]}-[hash].js`
          return typeof names === 'function' ? names(chunk) : (names ?? 'assets/[name]-[hash].js')
        },
      }
    },
    transform(code, id) {
      if (id.startsWith('\0') || !options.include(id)) return null
      const wanted = [...bundlesNamed(keys, code)].filter((b) => !first.has(b))
      if (wanted.length) needs.set(id, wanted)
      return null
    },
    renderChunk(code, chunk) {
      const wanted = chunkNeeds(Object.keys(chunk.modules))
      if (!wanted.length) return null
      if (chunk.isEntry) this.error(`the first script names texts of ${wanted.join(', ')}; load them with the start-up`)
      // at the end, so no line of the chunk moves; whoever imports the chunk still waits
      return { code: `${code}\nawait globalThis.${TEXTS_HOOK}?.(${JSON.stringify(wanted)});\n`, map: null }
    },
    generateBundle(_, bundle) {
      // a chunk the first script imports would hold the start-up until its texts are in
      const chunks = new Map(Object.values(bundle).flatMap((c) => (c.type === 'chunk' ? [[c.fileName, c] as const] : [])))
      const seen = new Set<string>()
      const visit = (name: string) => {
        const chunk = chunks.get(name)
        if (!chunk || seen.has(name)) return
        seen.add(name)
        const wanted = chunkNeeds(Object.keys(chunk.modules))
        if (wanted.length) this.error(`${name} is part of the first script and names texts of ${wanted.join(', ')}`)
        chunk.imports.forEach(visit)
      }
      for (const chunk of chunks.values()) if (chunk.isEntry) visit(chunk.fileName)
    },
  }
}
