import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { useUiStore } from '../src/stores/ui'
import { applyTheme, switchTheme, toggleTheme } from '../src/theme/appearance'
import BOOT from '../src/boot/boot.js?raw'

type ViewTransitionDocument = { startViewTransition?: unknown }
const root = document.documentElement

function setDeviceDark(dark: boolean) {
  window.matchMedia = ((q: string) => ({
    matches: q.includes('prefers-color-scheme: dark') ? dark : false,
    media: q,
    addEventListener() {},
    removeEventListener() {},
  })) as never
}

function boot(search: string) {
  window.history.replaceState(null, '', `/${search}`)
  root.removeAttribute('data-theme')
  root.removeAttribute('data-brand')
  new Function(BOOT)()
  return { theme: root.getAttribute('data-theme'), brand: root.getAttribute('data-brand'), scheme: root.style.colorScheme }
}

describe('boot script', () => {
  beforeEach(() => localStorage.clear())

  it.each<[string, Record<string, string>, boolean, string, string]>([
    ['', {}, false, 'light', 'ember'],
    ['', { theme: '"dark"', brand: '"leaf"' }, false, 'dark', 'leaf'],
    ['', { theme: '"system"' }, true, 'dark', 'ember'],
    ['', { theme: '"system"' }, false, 'light', 'ember'],
    ['?theme=dark', { theme: '"light"' }, false, 'dark', 'ember'],
    ['?theme=blue', { theme: '"dark"' }, false, 'dark', 'ember'],
    ['', { theme: '"huge"', brand: '"blue"' }, true, 'light', 'ember'],
    ['', { theme: 'not json' }, false, 'light', 'ember'],
  ])('address %j with saved %j (device dark %s) paints %s / %s', (search, saved, dark, theme, brand) => {
    setDeviceDark(dark)
    for (const [k, v] of Object.entries(saved)) localStorage.setItem(`orrinvale.${k}`, v)
    const got = boot(search)
    expect(got).toEqual({ theme, brand, scheme: theme })
  })

  it('keeps the defaults when storage is closed', () => {
    const spy = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('SecurityError')
    })
    setDeviceDark(true)
    expect(boot('').theme).toBe('light')
    spy.mockRestore()
  })
})

describe('ui store and appearance', () => {
  beforeEach(() => {
    localStorage.clear()
    window.history.replaceState(null, '', '/')
    setActivePinia(createPinia())
  })
  afterEach(() => vi.restoreAllMocks())

  it('reads the same choices as the boot script, and saves what is chosen', () => {
    localStorage.setItem('orrinvale.brand', '"leaf"')
    localStorage.setItem('orrinvale.density', '"huge"')
    const ui = useUiStore()
    expect([ui.themeMode, ui.theme, ui.brand, ui.density, ui.sidebarCollapsed]).toEqual(['light', 'light', 'leaf', 'comfortable', false])
    ui.setDensity('compact')
    ui.toggleSidebar()
    expect(localStorage.getItem('orrinvale.density')).toBe('"compact"')
    expect(localStorage.getItem('orrinvale.sidebarCollapsed')).toBe('true')
  })

  it('takes the address theme for this load without saving it', () => {
    window.history.replaceState(null, '', '/?theme=dark')
    localStorage.setItem('orrinvale.theme', '"light"')
    const ui = useUiStore()
    expect(ui.theme).toBe('dark')
    expect(localStorage.getItem('orrinvale.theme')).toBe('"light"')
    switchTheme('light')
    expect(localStorage.getItem('orrinvale.theme')).toBe('"light"')
    expect(root.getAttribute('data-theme')).toBe('light')
  })

  it('applyTheme sets the attributes, the colour scheme and every theme-color meta', () => {
    const meta = document.createElement('meta')
    meta.name = 'theme-color'
    document.head.appendChild(meta)
    applyTheme('dark', 'leaf')
    expect(root.getAttribute('data-theme')).toBe('dark')
    expect(root.getAttribute('data-brand')).toBe('leaf')
    expect(root.style.colorScheme).toBe('dark')
    expect(meta.content).toBe('#111511')
    meta.remove()
  })

  it('the toggle reveals from the pointer, but switches at once from the keyboard', async () => {
    const ui = useUiStore()
    const ready = Promise.resolve()
    const start = vi.fn((update: () => void) => {
      update()
      return { ready }
    })
    ;(document as ViewTransitionDocument).startViewTransition = start
    const animate = vi.fn()
    root.animate = animate as never
    toggleTheme({ clientX: 0, clientY: 0 })
    expect(start).not.toHaveBeenCalled()
    expect(ui.themeMode).toBe('dark')
    toggleTheme({ clientX: 300, clientY: 20 })
    expect(start).toHaveBeenCalledOnce()
    await ready
    await nextTick()
    expect(ui.themeMode).toBe('light')
    expect(animate.mock.calls[0][1]).toMatchObject({ duration: 420, pseudoElement: '::view-transition-new(root)' })
    delete (document as ViewTransitionDocument).startViewTransition
  })
})
