// From the entry script to the first shown screen: translator, stores, query cache,
// error handling, the router's first navigation, then the mount over the boot mark.

import { QueryClient, VueQueryPlugin } from '@tanstack/vue-query'
import { createPinia } from 'pinia'
import { createApp } from 'vue'
import { api, hasToken, isDesktop } from '../api'
import { toasts } from '../feedback/toasts'
import { toastFailure } from '../feedback/changeFailures'
import { currentLanguage, i18nPlugin, setDocumentLanguage, translate } from '../i18n'
import { startBundles } from '../i18n/bundles'
import type { Router } from 'vue-router'
import { buildRouter } from '../router'
import { startAppearance, connectKit } from './kit'
import { startFonts } from '@orrinvale/kit'
import App from '../App.vue'

const TEXT_FIELD = 'input, textarea, [contenteditable=true]'

function suppressContextMenu(e: MouseEvent) {
  const target = e.target instanceof Element ? e.target : null
  if (!target || !target.closest(TEXT_FIELD)) e.preventDefault()
}

async function blobToBase64(blob: Blob): Promise<string> {
  const bytes = new Uint8Array(await blob.arrayBuffer())
  let binary = ''
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000))
  return btoa(binary)
}

/** Desktop only: generated downloads go to the core's files.save, not the web view. */
export function interceptDownloads(e: MouseEvent): void {
  const target = e.target instanceof Element ? e.target : null
  const anchor = target?.closest('a[download]') as HTMLAnchorElement | null
  if (!anchor) return
  const href = anchor.getAttribute('href') ?? ''
  if (!/^(blob|data):/i.test(href)) return
  e.preventDefault()
  const name = anchor.getAttribute('download') || 'export'
  void (async () => {
    try {
      const blob = await (await fetch(href)).blob()
      const saved = await api.files.save(name, await blobToBase64(blob))
      toasts.success(translate('crm.common.fileSaved', { folder: saved.folder }), { description: saved.name })
    } catch {
      toasts.error(translate('crm.common.fileNotSaved'))
    }
  })()
}

export function makeQueryClient(): QueryClient {
  const client = new QueryClient()
  client.setDefaultOptions({
    queries: { staleTime: 5_000, gcTime: 300_000, refetchOnWindowFocus: false, retry: false },
    mutations: {
      retry: false,
      onError: (error: unknown) => {
        toastFailure(error, translate)
      },
    },
  })
  return client
}

/** Starts fetching the code of every lazily loaded screen the address will show. */
export function preloadRoute(router: Router, address: string): void {
  for (const record of router.resolve(address).matched) {
    const view = record.components?.default
    // a lazily loaded screen is a plain loader function; a loaded one is a component object
    if (typeof view === 'function' && !('props' in view) && !('setup' in view)) {
      void (view as () => Promise<unknown>)().catch(() => {})
    }
  }
}

/**
 * Builds a date and a number format once while the page waits for its first screen's
 * code: the engine loads its locale data on the first format it builds (20–40 ms), which
 * would otherwise fall inside the first screen's drawing.
 */
export function warmFormats(lang: string): void {
  try {
    new Intl.DateTimeFormat(lang, { hour: '2-digit', minute: '2-digit', timeZone: 'UTC' }).format(0)
    new Intl.NumberFormat(lang).format(1)
  } catch {
    // an engine without the language: the screen's own formats fall back as before
  }
}

export async function bootPage(): Promise<void> {
  if (isDesktop()) {
    window.addEventListener('contextmenu', suppressContextMenu)
    document.addEventListener('click', interceptDownloads, true)
  }

  // The kit dictionary and the frame's bundles, in the current language and English; each
  // screen's own bundles come with its code.
  const lang = currentLanguage()
  const languages = startBundles().catch(() => {})
  startFonts(lang)

  const app = createApp(App)
  const pinia = createPinia()
  app.use(pinia)
  app.use(i18nPlugin)
  connectKit()
  const queryClient = makeQueryClient()
  app.use(VueQueryPlugin, { queryClient })
  setDocumentLanguage(lang)
  startAppearance(pinia)

  app.config.errorHandler = (err, _instance, info) => {
    console.error(`[orrinvale] ${info}`, err)
    toasts.error(translate('shell.crash.title'), { id: 'crash', description: translate('shell.crash.hint') })
  }

  const router = buildRouter(queryClient)
  // With a held session the first screen is the frame and its page: fetch their code
  // while the guard asks the core who is signed in, not after it has answered; in the
  // next task, so that the texts, which the mount waits for, are asked first.
  if (hasToken()) {
    setTimeout(() => preloadRoute(router, location.pathname + location.search))
    setTimeout(() => warmFormats(lang))
  }
  app.use(router)

  try {
    await router.isReady()
  } catch (e) {
    // a failed first navigation must not leave the boot mark (or nothing) on screen
    console.error('[orrinvale] first navigation', e)
    await router.replace({ name: 'sign-in' }).catch(() => {})
  }
  await languages
  app.mount('#app')
}
