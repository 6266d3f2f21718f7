// The person's appearance choices, kept per device in local storage.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { isBoolean, oneOf, readPref, writePref } from '../util/prefs'
import { mediaQuery } from '../util/media'

export type ThemeMode = 'system' | 'light' | 'dark'
export type Theme = 'light' | 'dark'
export type Brand = 'ember' | 'leaf'
export type Density = 'comfortable' | 'compact'

export const THEME_MODES: readonly ThemeMode[] = ['system', 'light', 'dark']
export const BRANDS: readonly Brand[] = ['ember', 'leaf']
export const DENSITIES: readonly Density[] = ['comfortable', 'compact']

function addressTheme(): ThemeMode | undefined {
  try {
    const v = new URLSearchParams(globalThis.location?.search ?? '').get('theme')
    return oneOf(...THEME_MODES)(v) ? v : undefined
  } catch {
    return undefined
  }
}

export const useUiStore = defineStore('ui', () => {
  // the address's theme applies to this load only and is not saved
  const themeMode = ref<ThemeMode>(addressTheme() ?? readPref('theme', oneOf(...THEME_MODES)) ?? 'light')
  const deviceDark = mediaQuery('(prefers-color-scheme: dark)')
  const theme = computed<Theme>(() =>
    themeMode.value === 'system' ? (deviceDark.value ? 'dark' : 'light') : themeMode.value,
  )
  const brand = ref<Brand>(readPref('brand', oneOf(...BRANDS)) ?? 'ember')
  const density = ref<Density>(readPref('density', oneOf(...DENSITIES)) ?? 'comfortable')
  const sidebarCollapsed = ref<boolean>(readPref('sidebarCollapsed', isBoolean) ?? false)
  const shortcutsOpen = ref(false)

  function setThemeMode(mode: ThemeMode) {
    themeMode.value = mode
    writePref('theme', mode)
  }
  function setBrand(b: Brand) {
    brand.value = b
    writePref('brand', b)
  }
  function setDensity(d: Density) {
    density.value = d
    writePref('density', d)
  }
  function toggleSidebar() {
    sidebarCollapsed.value = !sidebarCollapsed.value
    writePref('sidebarCollapsed', sidebarCollapsed.value)
  }

  return { themeMode, theme, brand, density, sidebarCollapsed, shortcutsOpen, setThemeMode, setBrand, setDensity, toggleSidebar }
})
