// Keeps the root's theme, palette, density and motion attributes in step with the ui store,
// and animates a theme change as a circle growing from the pointer.
import { watch } from 'vue'
import { useUiStore, type Brand, type Theme, type ThemeMode } from '../stores/ui'
import { mediaQuery } from '../util/media'

export const THEME_COLORS: Record<Brand, Record<Theme, string>> = {
  ember: { light: '#f7f3ec', dark: '#141210' },
  leaf: { light: '#f3f0e4', dark: '#111511' },
}

export function applyTheme(theme: Theme, brand: Brand = useUiStore().brand): void {
  const root = document.documentElement
  root.setAttribute('data-theme', theme)
  root.setAttribute('data-brand', brand)
  root.style.colorScheme = theme
  document.querySelectorAll<HTMLMetaElement>('meta[name="theme-color"]').forEach((m) => {
    m.content = THEME_COLORS[brand][theme]
  })
}

let watching = false

/** Called once at start-up, after the stores exist. */
export function watchAppearance(): void {
  if (watching) return
  watching = true
  const ui = useUiStore()
  const root = document.documentElement
  watch(
    () => [ui.theme, ui.brand] as const,
    ([theme, brand]) => applyTheme(theme, brand),
    { immediate: true },
  )
  watch(
    () => ui.density,
    (d) => root.setAttribute('data-density', d),
    { immediate: true },
  )
  const reduced = mediaQuery('(prefers-reduced-motion: reduce)')
  watch(reduced, (r) => root.setAttribute('data-motion', r ? 'reduced' : 'full'), { immediate: true })
}

export interface Point {
  x: number
  y: number
}

type ViewTransitionDoc = Document & {
  startViewTransition?: (update: () => void) => { ready: Promise<void> }
}

function deviceTheme(): Theme {
  return mediaQuery('(prefers-color-scheme: dark)').value ? 'dark' : 'light'
}

/** Sets the theme mode (saved); with an origin the new theme grows in a circle from it. */
export function switchTheme(mode: ThemeMode, origin?: Point | null): void {
  const ui = useUiStore()
  const target: Theme = mode === 'system' ? deviceTheme() : mode
  const apply = () => {
    ui.setThemeMode(mode)
    applyTheme(ui.theme, ui.brand)
  }
  const doc = document as ViewTransitionDoc
  const reduced = mediaQuery('(prefers-reduced-motion: reduce)').value || document.documentElement.dataset.motion === 'reduced'
  if (!origin || target === ui.theme || typeof doc.startViewTransition !== 'function' || reduced) {
    apply()
    return
  }
  const { x, y } = origin
  const r = Math.hypot(Math.max(x, window.innerWidth - x), Math.max(y, window.innerHeight - y))
  const transition = doc.startViewTransition(apply)
  transition.ready
    .then(() => {
      document.documentElement.animate(
        { clipPath: [`circle(0px at ${x}px ${y}px)`, `circle(${r}px at ${x}px ${y}px)`] },
        { duration: 420, easing: 'cubic-bezier(0.2, 0.8, 0.2, 1)', pseudoElement: '::view-transition-new(root)' },
      )
    })
    .catch(() => {})
}

/** The top bar's theme button: light <-> dark, revealed from the pointer (not from a key press). */
export function toggleTheme(event?: { clientX?: number; clientY?: number } | null): void {
  const ui = useUiStore()
  const next: Theme = ui.theme === 'light' ? 'dark' : 'light'
  const x = event?.clientX ?? 0
  const y = event?.clientY ?? 0
  switchTheme(next, x + y > 0 ? { x, y } : null)
}

export function setBrand(brand: Brand): void {
  useUiStore().setBrand(brand)
}

export function setDensity(density: 'comfortable' | 'compact'): void {
  useUiStore().setDensity(density)
}
