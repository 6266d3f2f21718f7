import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

export default defineConfig({
  plugins: [vue()],
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.ts'],
    setupFiles: ['tests/setup.ts'],
    // The formatters count days in the company zone; run the suite in another one
    // so that nothing leans on the machine's own zone by accident.
    env: { TZ: 'America/New_York' },
  },
})
