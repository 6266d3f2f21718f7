/// <reference types="vitest/config" />
// Builds the page into ../dist: index.html, the root files the shell embeds
// (boot.js, config.js, version.json, favicon.svg) and the hashed assets.
import { existsSync, readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import vue from '@vitejs/plugin-vue'
import { defineConfig, type Plugin } from 'vite'
import { bundleTexts } from './bundle-texts.ts'
import { FIRST_BUNDLES } from './src/i18n/loading.ts'

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url))
const BOOT_SCRIPT = here('../packages/kit/src/boot/boot.js')
// Sources whose texts load with them: the page's and the kit's, not the dictionaries themselves.
const SOURCES = /\/(web\/src|packages\/kit\/src)\/.*\.(vue|ts)(\?|$)/
const NOT_SOURCES = /\/i18n\/(bundles|kit)\/|\/kit\/src\/i18n\/en\.ts|\.test\.ts|type=style/

/** Year, month, day, hour, minute and second of the build, in UTC. */
function buildStamp(d = new Date()): string {
  return d.toISOString().replace(/\D/g, '').slice(0, 14)
}

const BUILD_ID = buildStamp()

// The frame's chunks and those of the screens the desk opens on (the routes with a
// `prefetch`, with the faces and sections their routes load before drawing): importing
// one fetches its whole tree of chunks at once, where the browser would find the imports
// a level at a time. Only these: the tree of every chunk the first script imports is 10 KB.
const OPENING_CHUNKS = [
  'CrmShell', 'PageFrame', 'queries', 'AdminOverview', 'AgentToday', 'LeadsScreen', 'PipelineScreen', 'CallsScreen',
  'MentraScreen', 'ReportsScreen', 'FunnelSection', 'SourcesSection', 'TeamSection', 'ForecastSection', 'ActivitySection',
]
const chunkName = (file: string) => /^(?:.*\/)?([^/]+)-[\w-]{8}\.js$/.exec(file)?.[1]

/** Fails the build when a name in OPENING_CHUNKS no longer names a chunk. */
function openingChunks(): Plugin {
  return {
    name: 'orrinvale-opening-chunks',
    apply: 'build',
    generateBundle(_, bundle) {
      const names = new Set(Object.keys(bundle).map(chunkName))
      const gone = OPENING_CHUNKS.filter((n) => !names.has(n))
      if (gone.length) this.error(`no chunk is named ${gone.join(', ')}: update OPENING_CHUNKS`)
    },
  }
}

function rootFiles(): Plugin {
  const bootScript = () => {
    if (!existsSync(BOOT_SCRIPT)) throw new Error(`the kit's boot script is missing: ${BOOT_SCRIPT}`)
    return readFileSync(BOOT_SCRIPT, 'utf8')
  }
  const version = () => JSON.stringify({ build: BUILD_ID }) + '\n'
  return {
    name: 'orrinvale-root-files',
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const path = (req.url ?? '').split('?')[0]
        if (path === '/boot.js') {
          res.setHeader('Content-Type', 'text/javascript')
          res.end(bootScript())
        } else if (path === '/version.json') {
          res.setHeader('Content-Type', 'application/json')
          res.end(version())
        } else next()
      })
    },
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'boot.js', source: bootScript() })
      this.emitFile({ type: 'asset', fileName: 'version.json', source: version() })
    },
  }
}

export default defineConfig({
  plugins: [
    vue(),
    rootFiles(),
    openingChunks(),
    bundleTexts({
      bundles: here('./src/i18n/bundles/en'),
      first: FIRST_BUNDLES,
      include: (id) => SOURCES.test(id) && !NOT_SOURCES.test(id),
    }),
  ],
  define: { __BUILD_ID__: JSON.stringify(BUILD_ID), __VUE_OPTIONS_API__: 'false' },
  resolve: { alias: [{ find: /^@\//, replacement: here('./src') + '/' }] },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    // One stylesheet in the page's head: a screen's chunk waited for its own sheets to
    // load before its script was even asked for, and each sheet was one more request.
    cssCodeSplit: false,
    modulePreload: {
      polyfill: false,
      resolveDependencies: (file, deps) => (OPENING_CHUNKS.includes(chunkName(file) ?? '') ? deps : []),
    },
    chunkSizeWarningLimit: 1200,
  },
  server: { host: '127.0.0.1', port: 5183, strictPort: true },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
    // the first dialog or popover a file mounts costs seconds of jsdom work on a busy
    // machine; the tests wait on their conditions, this bound only ends a stuck one
    testTimeout: 20_000,
  },
})
