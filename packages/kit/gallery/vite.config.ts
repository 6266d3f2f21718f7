import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'

const boot = fileURLToPath(new URL('../src/boot/boot.js', import.meta.url))

export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  plugins: [
    vue(),
    {
      // the boot script runs before any module, as a plain file at the root
      name: 'kit-gallery-boot',
      generateBundle() {
        this.emitFile({ type: 'asset', fileName: 'boot.js', source: readFileSync(boot, 'utf8') })
      },
    },
  ],
  logLevel: 'warn',
  build: { emptyOutDir: true, chunkSizeWarningLimit: 4000 },
})
