// Chart colours read from the design tokens, resolved to real colours for the canvas.
import { hasPinia } from '../util/pinia'
import { onMounted, ref, watch, type Ref } from 'vue'
import { LIGHT_THEME, type ChartTheme } from './chartTheme'
import { useUiStore } from '../stores/ui'

let probe: HTMLElement | null = null
/** Resolves a CSS colour expression (such as a token reference) through a hidden element. */
export function resolveColor(expr: string, fallback: string, scope: Element = document.documentElement): string {
  if (typeof document === 'undefined') return fallback
  if (!probe) {
    probe = document.createElement('span')
    probe.style.cssText = 'position:absolute;width:0;height:0;overflow:hidden;visibility:hidden;pointer-events:none'
  }
  const host = scope === document.documentElement ? document.body : (scope as HTMLElement)
  host.appendChild(probe)
  probe.style.color = ''
  probe.style.color = expr
  const c = getComputedStyle(probe).color
  probe.remove()
  return c && c !== '' && probe.style.color !== '' ? c : fallback
}

function token(name: string, fallback: string, scope?: Element): string {
  const raw = getComputedStyle(scope ?? document.documentElement).getPropertyValue(name).trim()
  if (!raw) return fallback
  return resolveColor(`var(${name})`, fallback, scope)
}

const SERIES_TOKENS = ['--c-chart-1', '--c-chart-3', '--c-chart-4', '--c-chart-5', '--c-chart-6', '--c-chart-2', '--c-chart-7', '--c-chart-8']

export function readChartTheme(scope?: Element): ChartTheme {
  if (typeof document === 'undefined') return LIGHT_THEME
  const L = LIGHT_THEME
  const themed = (scope ?? document.documentElement).closest?.('[data-theme]')
  const font = getComputedStyle(scope ?? document.documentElement).getPropertyValue('--font-sans').trim()
  return {
    text: token('--c-text', L.text, scope),
    muted: token('--c-muted', L.muted, scope),
    subtle: token('--c-subtle', L.subtle, scope),
    border: token('--c-border', L.border, scope),
    surface: token('--c-surface', L.surface, scope),
    surface2: token('--c-surface-2', L.surface2, scope),
    primary: token('--c-primary', L.primary, scope),
    success: token('--c-success', L.success, scope),
    warning: token('--c-warning', L.warning, scope),
    danger: token('--c-danger', L.danger, scope),
    info: token('--c-info', L.info, scope),
    series: SERIES_TOKENS.map((t, i) => token(t, L.series[i], scope)),
    compare: token('--c-chart-8', L.compare, scope),
    fontFamily: font || L.fontFamily,
    dark: themed?.getAttribute('data-theme') === 'dark',
  }
}

function followAppearance(read: () => void) {
  onMounted(read)
  if (hasPinia()) {
    const ui = useUiStore()
    watch(() => [ui.theme, ui.brand], () => requestAnimationFrame(read))
  }
}

export function useChartTheme(scope?: Ref<Element | null | undefined>): Ref<ChartTheme> {
  const theme = ref<ChartTheme>(LIGHT_THEME)
  followAppearance(() => (theme.value = readChartTheme(scope?.value ?? undefined)))
  return theme
}

const PALETTE = [
  ['--c-chart-1', '#c8632a'],
  ['--c-chart-2', '#1d754c'],
  ['--c-chart-6', '#d3a329'],
  ['--c-chart-4', '#af3d34'],
  ['--c-chart-7', '#914373'],
  ['--c-chart-8', '#819f47'],
] as const

/** Six resolved colours for screens that draw charts of their own. */
export function chartPalette(): Ref<string[]> {
  const colours = ref<string[]>(PALETTE.map(([, f]) => f))
  followAppearance(() => (colours.value = PALETTE.map(([t, f]) => token(t, f))))
  return colours
}
