// Chart options built from a small data shape and the theme's colours. Every text that
// comes from records (series names, categories) is escaped before it goes into tooltip HTML.
import {
  formatCompact,
  formatMoney,
  formatNumber,
  formatPercent,
  type Currency,
  type Lang,
} from '../format/number'
import { formatDay } from '../format/dates'
import type { ChartTheme } from './chartTheme'
import { toNumber } from './kpiLogic'

export { LIGHT_THEME, type ChartTheme } from './chartTheme'
export { csvOf, type ChartCsv } from './chartCsv'
export { deltaDirection, kpiChange, sparkPath, toNumber, type DeltaDirection, type SparkGeometry } from './kpiLogic'

export type ValueFormat = 'number' | 'money' | 'percent' | 'compact' | ((v: number) => string)

export interface ChartSeries {
  name: string
  data: (number | string | null | undefined)[]
  color?: string
  dashed?: boolean
  stack?: string
}

export function escapeHtml(text: unknown): string {
  return String(text ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;')
}

export function formatChartValue(value: unknown, format: ValueFormat, lang: Lang, currency: Currency = 'UZS'): string {
  const n = toNumber(value)
  if (n === null) return '\u2014'
  if (typeof format === 'function') return format(n)
  if (format === 'money') return formatMoney(n, currency, lang, { decimals: 'never' })
  if (format === 'percent') return formatPercent(n, lang, 1)
  if (format === 'compact') return formatCompact(n, lang)
  return formatNumber(n, lang, 1)
}

export function axisLabel(value: number, format: ValueFormat, lang: Lang): string {
  if (typeof format === 'function') return format(value)
  if (format === 'percent') return formatPercent(value, lang, 0)
  if (Math.abs(value) >= 10_000) return formatCompact(value, lang)
  return formatNumber(value, lang, 1)
}

export interface TooltipRow {
  name: string
  value: string
  color: string
  dashed?: boolean
}

export function tooltipHtml(title: string, rows: TooltipRow[]): string {
  const head = `<div style="opacity:.62;font-size:12px;margin-bottom:4px">${escapeHtml(title)}</div>`
  const body = rows
    .map((r) => {
      const c = escapeHtml(r.color)
      const marker = r.dashed
        ? `<span style="display:inline-block;width:10px;height:0;border-top:2px dashed ${c};margin-right:6px;vertical-align:middle"></span>`
        : `<span style="display:inline-block;width:8px;height:8px;border-radius:2px;background:${c};margin-right:6px"></span>`
      return (
        `<div style="display:flex;align-items:center;gap:12px;justify-content:space-between;line-height:20px">` +
        `<span>${marker}${escapeHtml(r.name)}</span>` +
        `<b style="font-variant-numeric:tabular-nums">${escapeHtml(r.value)}</b></div>`
      )
    })
    .join('')
  return head + body
}

export function tooltipStyle(theme: ChartTheme) {
  return {
    backgroundColor: theme.dark ? '#2d2822' : '#201e1d',
    borderWidth: 0,
    padding: [8, 10],
    textStyle: { color: '#f7f3ec', fontSize: 13, fontFamily: theme.fontFamily },
    extraCssText: 'border-radius:8px;box-shadow:0 8px 24px -6px rgba(0,0,0,.35);',
  }
}

/** "<1 %" and ">99 %" for shares that would round to a misleading 0 or 100. */
export function percentShare(share: number, lang: Lang): string {
  if (share > 0 && share < 0.5) return '<' + formatPercent(1, lang)
  if (share >= 99.5 && share < 100) return '>' + formatPercent(99, lang)
  return formatPercent(share, lang)
}

export function sortRows<T>(rows: T[], ordering: string, get: (row: T, key: string) => unknown, locale?: string): T[] {
  const desc = ordering.startsWith('-')
  const key = desc ? ordering.slice(1) : ordering
  const copy = [...rows]
  if (!key) return copy
  const collator = new Intl.Collator(locale)
  copy.sort((a, b) => {
    const x = get(a, key)
    const y = get(b, key)
    const r = typeof x === 'number' && typeof y === 'number' ? x - y : collator.compare(String(x ?? ''), String(y ?? ''))
    return desc ? -r : r
  })
  return copy
}

// The props that the area, bar and line charts share; each adds its own few.
export interface CartesianChartBaseProps {
  categories: string[]
  series: ChartSeries[]
  compare?: { name: string; data: (number | string | null)[] } | null
  valueFormat?: ValueFormat
  currency?: Currency
  xFormat?: 'none' | 'day' | 'month'
  height?: string
  legend?: boolean
  target?: { value: number | null; label?: string } | null
  yMax?: number
  integer?: boolean
  label?: string
}

export interface CartesianInput {
  type: 'line' | 'bar'
  categories: string[]
  series: ChartSeries[]
  compare?: { name: string; data: (number | string | null | undefined)[] } | null
  valueFormat?: ValueFormat
  currency?: Currency
  xFormat?: 'none' | 'day' | 'month'
  legend?: boolean
  target?: { value: number | null | undefined; label?: string } | null
  yMax?: number
  integer?: boolean
  area?: boolean
  stacked?: boolean
  horizontal?: boolean
  normalize?: boolean
  smooth?: boolean
  partial?: { label: string } | null
  lang: Lang
  theme: ChartTheme
  reducedMotion?: boolean
}

export function categoryLabel(cat: string, xFormat: CartesianInput['xFormat'], lang: Lang): string {
  if (xFormat === 'day' && /^\d{4}-\d{2}-\d{2}$/.test(cat)) return formatDay(cat, lang, 'short')
  if (xFormat === 'month' && /^\d{4}-\d{2}/.test(cat)) return formatDay(`${cat.slice(0, 7)}-01`, lang, 'monthYear')
  return cat
}

/** A part of the chart library's option object, built loosely and handed over whole. */
export type ChartOption = Record<string, unknown>

interface TooltipParam {
  dataIndex?: number
  seriesName?: string
}

const TARGET_ICON = 'path://M0 4h5v2H0zM8 4h5v2H8z'

/** The chart library's option object for one cartesian chart. */
export function buildCartesianOption(input: CartesianInput): ChartOption {
  const { theme, lang } = input
  const isLine = input.type === 'line'
  const horizontal = !isLine && !!input.horizontal
  let format: ValueFormat = input.valueFormat ?? 'number'
  const currency = input.currency ?? 'UZS'
  const n = input.categories.length
  let values = input.series.map((s) => input.categories.map((_, i) => toNumber(s.data[i])))
  if (input.normalize) {
    const totals = input.categories.map((_, i) => values.reduce((sum, v) => sum + Math.max(0, v[i] ?? 0), 0))
    values = values.map((v) => v.map((x, i) => (x === null || totals[i] === 0 ? null : (Math.max(0, x) / totals[i]) * 100)))
    format = 'percent'
  }
  const stacking = !!input.stacked || !!input.normalize
  const totalValues = values.reduce((s, v) => s + v.length, 0) + (input.compare ? n : 0)
  const animate = totalValues <= 1000 && !input.reducedMotion
  const colours = input.series.map((s, i) => s.color ?? theme.series[i % 8])
  const partial = isLine && !stacking && !!input.partial && n > 1
  const targetValue = toNumber(input.target?.value)
  const targetLabel = targetValue !== null && input.target?.label ? input.target.label : null

  const series: ChartOption[] = []
  const markLine =
    targetValue !== null
      ? {
          silent: true,
          symbol: 'none',
          label: { show: false },
          lineStyle: { type: [4, 4], width: 1, color: theme.muted },
          data: [horizontal ? { xAxis: targetValue } : { yAxis: targetValue }],
        }
      : undefined

  if (input.compare) {
    series.push({
      type: 'line',
      name: input.compare.name,
      data: input.categories.map((_, i) => toNumber(input.compare!.data[i])),
      showSymbol: false,
      symbol: 'none',
      lineStyle: { width: 1.75, type: [5, 4], color: theme.compare },
      itemStyle: { color: theme.compare },
      z: 1,
      connectNulls: false,
      smooth: input.smooth ? 0.3 : false,
    })
  }

  input.series.forEach((s, i) => {
    const color = colours[i]
    const data = values[i]
    if (isLine) {
      const few = data.filter((v) => v !== null).length <= 2
      const line: ChartOption = {
        type: 'line',
        name: s.name,
        data: partial ? data.map((v, j) => (j === n - 1 ? null : v)) : data,
        stack: stacking ? 'total' : s.stack,
        smooth: input.smooth ? 0.3 : false,
        symbol: 'circle',
        symbolSize: 8,
        showSymbol: few,
        connectNulls: false,
        lineStyle: { width: 2, cap: 'round', color, type: s.dashed ? [5, 4] : 'solid' },
        itemStyle: { color, borderColor: theme.surface, borderWidth: 2 },
        emphasis: { focus: 'series' },
        z: 2,
      }
      if (input.area) {
        line.areaStyle = {
          color: {
            type: 'linear',
            x: 0,
            y: 0,
            x2: 0,
            y2: 1,
            colorStops: [
              { offset: 0, color: withAlpha(color, stacking ? 0.28 : 0.18) },
              { offset: 1, color: withAlpha(color, stacking ? 0.12 : 0.01) },
            ],
          },
        }
      }
      series.push(line)
      if (partial) {
        series.push({
          type: 'line',
          name: s.name,
          // only the last, incomplete value gets the empty circle
          data: data.map((v, j) => (j === n - 1 ? { value: v, symbol: 'emptyCircle', symbolSize: 8 } : j === n - 2 ? { value: v, symbol: 'none' } : null)),
          symbol: 'none',
          showSymbol: true,
          lineStyle: { width: 2, type: [4, 4], color },
          itemStyle: { color, borderColor: color },
          tooltip: { show: false },
          silent: true,
          emphasis: { disabled: true },
          smooth: input.smooth ? 0.3 : false,
          z: 2,
          // the tooltip lists only the real series
          kitPartial: true,
        })
      }
    } else {
      const radius = stacking ? 2 : horizontal ? [0, 4, 4, 0] : [4, 4, 0, 0]
      series.push({
        type: 'bar',
        name: s.name,
        data,
        stack: stacking ? 'total' : s.stack,
        barMaxWidth: 24,
        barGap: '25%',
        barCategoryGap: '38%',
        itemStyle: {
          color: s.dashed ? withAlpha(color, 0.25) : color,
          borderRadius: radius,
          ...(stacking ? { borderColor: theme.surface, borderWidth: 1 } : {}),
        },
        emphasis: { focus: 'series' },
      })
    }
  })

  if (markLine) {
    if (targetLabel) {
      series.push({ type: 'line', name: targetLabel, data: [], symbol: 'none', lineStyle: { type: [4, 4], width: 1, color: theme.muted }, markLine })
    } else if (series.length) {
      const host = series.find((s) => !s.kitPartial && s.name !== input.compare?.name) ?? series[0]
      host.markLine = markLine
    } else {
      series.push({ type: input.type, name: '', data: [], markLine })
    }
  }

  const legendNames = [
    ...input.series.map((s) => s.name),
    ...(input.compare ? [input.compare.name] : []),
    ...(targetLabel && !partial ? [targetLabel] : []),
  ]
  const legendShown = input.legend ?? legendNames.length > 1

  const labels = input.categories.map((c) => categoryLabel(c, input.xFormat, lang))
  const categoryAxis: ChartOption = {
    type: 'category',
    data: labels,
    boundaryGap: !isLine,
    axisLine: { lineStyle: { color: theme.border } },
    axisTick: { show: false },
    axisLabel: { color: theme.subtle, fontSize: 11, hideOverlap: true },
    splitLine: { show: false },
    inverse: horizontal,
  }
  const valueAxis: ChartOption = {
    type: 'value',
    axisLine: { show: false },
    axisTick: { show: false },
    splitLine: { lineStyle: { color: theme.border, width: 1 } },
    splitNumber: 4,
    axisLabel: { color: theme.subtle, fontSize: 11, hideOverlap: true, formatter: (v: number) => axisLabel(v, format, lang) },
  }
  if (input.normalize) valueAxis.max = 100
  if (input.yMax && input.yMax > 0) {
    valueAxis.min = 0
    valueAxis.max = input.yMax
    valueAxis.interval = input.yMax / 4
  }
  if (input.integer) valueAxis.minInterval = 1

  const colorList = [...colours, ...(input.compare ? [theme.compare] : []), ...(targetLabel ? [theme.muted] : [])]

  const tooltipFormatter = (params: TooltipParam | TooltipParam[]) => {
    const list = Array.isArray(params) ? params : [params]
    const idx = list[0]?.dataIndex ?? 0
    let title = labels[idx] ?? ''
    if (partial && idx === n - 1) title += ` \u00b7 ${input.partial!.label}`
    const rows: TooltipRow[] = []
    input.series.forEach((s, i) => {
      if (!list.some((p) => p.seriesName === s.name)) return
      rows.push({ name: s.name, value: formatChartValue(values[i][idx], format, lang, currency), color: colours[i], dashed: s.dashed })
    })
    if (input.compare && list.some((p) => p.seriesName === input.compare!.name)) {
      rows.push({
        name: input.compare.name,
        value: formatChartValue(input.compare.data[idx], format, lang, currency),
        color: theme.compare,
        dashed: true,
      })
    }
    if (targetLabel) rows.push({ name: targetLabel, value: formatChartValue(targetValue, format, lang, currency), color: theme.muted, dashed: true })
    return tooltipHtml(title, rows)
  }

  return {
    animation: animate,
    animationDuration: 400,
    animationDurationUpdate: 300,
    animationEasing: 'cubicOut',
    animationEasingUpdate: 'cubicOut',
    color: colorList,
    textStyle: { fontFamily: theme.fontFamily },
    grid: { top: legendShown ? 40 : 14, right: 12, bottom: 4, left: 4, containLabel: true },
    legend: {
      show: legendShown,
      type: 'scroll',
      top: 0,
      left: 0,
      icon: 'roundRect',
      itemWidth: 10,
      itemHeight: 10,
      itemGap: 16,
      textStyle: { color: theme.muted, fontSize: 12 },
      pageIconColor: theme.muted,
      pageIconInactiveColor: theme.border,
      pageIconSize: 9,
      pageTextStyle: { color: theme.muted },
      data: legendNames.map((name) => (name === targetLabel ? { name, icon: TARGET_ICON } : { name })),
    },
    tooltip: {
      trigger: 'axis',
      confine: true,
      axisPointer: isLine && !horizontal
        ? { type: 'line', lineStyle: { color: theme.subtle, width: 1 } }
        : { type: 'shadow', shadowStyle: { color: withAlpha(theme.text, 0.05) } },
      ...tooltipStyle(theme),
      formatter: tooltipFormatter,
    },
    xAxis: horizontal ? valueAxis : categoryAxis,
    yAxis: horizontal ? categoryAxis : valueAxis,
    series,
  }
}

/** A colour (#rgb, #rrggbb or rgb()) with the given alpha, as rgba(). */
export function withAlpha(color: string, alpha: number): string {
  const c = color.trim()
  let r: number, g: number, b: number
  const hex = /^#([0-9a-f]{3,8})$/i.exec(c)
  if (hex) {
    let h = hex[1]
    if (h.length <= 4) h = h.split('').map((x) => x + x).join('')
    r = parseInt(h.slice(0, 2), 16)
    g = parseInt(h.slice(2, 4), 16)
    b = parseInt(h.slice(4, 6), 16)
  } else {
    const m = /rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)/i.exec(c)
    if (!m) return c
    r = Number(m[1])
    g = Number(m[2])
    b = Number(m[3])
  }
  return `rgba(${r}, ${g}, ${b}, ${alpha})`
}
