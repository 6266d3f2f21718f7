import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import {
  LIGHT_THEME,
  buildCartesianOption,
  deltaDirection,
  escapeHtml,
  formatChartValue,
  kpiChange,
  percentShare,
  sortRows,
  sparkPath,
  tooltipHtml,
  type CartesianInput,
  type ChartOption,
} from '../src/charts/chartLogic'
import KpiCard from '../src/charts/KpiCard.vue'
import DeltaBadge from '../src/charts/DeltaBadge.vue'
import SparkLine from '../src/charts/SparkLine.vue'

const base = (over: Partial<CartesianInput>): CartesianInput => ({
  type: 'line',
  categories: ['a', 'b', 'c'],
  series: [{ name: 'Leads', data: [1, 2, 3] }],
  lang: 'en',
  theme: LIGHT_THEME,
  ...over,
})

describe('KPI change', () => {
  it.each<[unknown, unknown, boolean, number | null]>([
    [120, 100, false, 20],
    [100, 99.97, false, 0],
    [80, 100, false, -20],
    [5, 0, false, null],
    [null, 100, false, null],
    [100, null, false, null],
    [1, 3, false, -66.7],
    [2, 3, false, -33.3],
    [1.005, 1, false, 0.5],
    [54.5, 50, true, 4.5],
    [-50, -100, false, 50],
  ])('%s against %s (points %s) is %s', (v, p, points, want) => {
    expect(kpiChange(v, p, points)).toBe(want)
  })

  it.each<[unknown, string]>([
    [0.04, 'flat'],
    [-0.04, 'flat'],
    [0.05, 'up'],
    [-3, 'down'],
    [null, 'flat'],
    [Infinity, 'flat'],
  ])('%s points %s', (v, want) => expect(deltaDirection(v)).toBe(want))
})

describe('KpiCard and DeltaBadge', () => {
  it.each<[Record<string, unknown>, string, string]>([
    [{ value: 120, previous: 100 }, 'ui-delta-good', 'Up +20%'],
    [{ value: 120, previous: 100, inverse: true }, 'ui-delta-bad', 'Up +20%'],
    [{ value: 100, previous: 99.97 }, 'ui-delta-neutral', 'No change'],
  ])('%o shows %s labelled %j', (props, cls, label) => {
    const w = mount(KpiCard, { props: { label: 'Enrolled', ...props } })
    const badge = w.get('[role="img"].ui-delta')
    expect(badge.classes()).toContain(cls)
    expect(badge.attributes('aria-label')).toBe(label)
  })

  it('shows a dash when the previous value is 0', () => {
    const w = mount(KpiCard, { props: { label: 'Enrolled', value: 5, previous: 0 } })
    expect(w.get('.ui-delta').text()).toBe('\u2014')
  })

  it('writes points with the minus sign and the points unit', () => {
    const w = mount(DeltaBadge, { props: { value: -2.25, points: true, decimals: 1, suffix: 'vs last week' } })
    expect(w.get('.ui-delta').text()).toBe('\u22122.3 pp')
    expect(w.get('.ui-delta').attributes('aria-label')).toBe('Down \u22122.3 pp vs last week')
  })

  it('shows compact money with the full sum as its title', () => {
    const w = mount(KpiCard, { props: { label: 'Pipeline', value: 1_250_000, format: 'money', compact: true } })
    expect(w.get('.ui-kpi-value').text()).toBe('1.3M\u00a0UZS')
    expect(w.get('.ui-kpi-value').attributes('title')).toBe('1,250,000\u00a0UZS')
  })
})

describe('trend line', () => {
  it('draws nothing for one point', () => {
    expect(sparkPath([5], 120, 32)).toBeNull()
    expect(mount(SparkLine, { props: { data: [5, null] } }).find('svg').exists()).toBe(false)
  })

  it('joins the neighbours of a missing value', () => {
    const g = sparkPath([0, null, 10], 106, 32)!
    // step (106 - 6) / 2 = 50; low at the bottom, high at the top
    expect(g.line).toBe('M3 29 L103 3')
    expect(g.last).toEqual({ x: 103, y: 3 })
    expect(g.area).toBe('M3 29 L103 3 L103 32 L3 32 Z')
  })

  it('draws equal values across the middle', () => {
    expect(sparkPath([4, 4, 4], 66, 32)!.line).toBe('M3 16 L33 16 L63 16')
  })
})

describe('chart values and tooltips', () => {
  it.each<[unknown, Parameters<typeof formatChartValue>[1], string]>([
    [null, 'number', '\u2014'],
    ['x', 'number', '\u2014'],
    [1234.56, 'number', '1,234.6'],
    [1234.56, 'money', '1,235\u00a0UZS'],
    [12.345, 'percent', '12.3%'],
    [1_500_000, 'compact', '1.5M'],
    [3, (n: number) => `${n} calls`, '3 calls'],
  ])('%s as %s is %j', (v, f, want) => expect(formatChartValue(v, f, 'en')).toBe(want))

  it('escapes record text put into tooltip HTML', () => {
    expect(escapeHtml(`<img src=x onerror="alert('x')">&`)).toBe('&lt;img src=x onerror=&quot;alert(&#39;x&#39;)&quot;&gt;&amp;')
    const html = tooltipHtml('<b>May</b>', [{ name: '<script>alert(1)</script>', value: '5', color: 'red' }])
    expect(html).not.toContain('<script>')
    expect(html).toContain('&lt;script&gt;alert(1)&lt;/script&gt;')
    expect(html).toContain('&lt;b&gt;May&lt;/b&gt;')
  })

  it('the option tooltip escapes series names and categories from records', () => {
    const o = buildCartesianOption(base({ categories: ['<i>x</i>', 'b', 'c'], series: [{ name: 'A & <B>', data: [1, 2, 3] }] }))
    const html = o.tooltip.formatter([{ dataIndex: 0, seriesName: 'A & <B>' }])
    expect(html).toContain('A &amp; &lt;B&gt;')
    expect(html).toContain('&lt;i&gt;x&lt;/i&gt;')
    expect(html).not.toMatch(/<i>|<B>/)
  })

  it.each([
    [0.3, '<1%'],
    [99.7, '>99%'],
    [100, '100%'],
    [0, '0%'],
    [42.4, '42%'],
  ])('share %s reads %s', (s, want) => expect(percentShare(s, 'en')).toBe(want))

  it('sorts rows by number or by text, descending with a minus', () => {
    const rows = [{ n: 10, s: 'b' }, { n: 2, s: 'a' }, { n: 33, s: 'c' }]
    expect(sortRows(rows, '-n', (r, k) => (r as Record<string, unknown>)[k]).map((r) => r.n)).toEqual([33, 10, 2])
    expect(sortRows(rows, 's', (r, k) => (r as Record<string, unknown>)[k]).map((r) => r.s)).toEqual(['a', 'b', 'c'])
    expect(sortRows(rows, '', (r, k) => (r as Record<string, unknown>)[k])).toEqual(rows)
  })
})

describe('cartesian options', () => {
  it('normalised bars leave an all-zero category empty and write percents', () => {
    const o = buildCartesianOption(
      base({
        type: 'bar',
        normalize: true,
        categories: ['x', 'y'],
        series: [
          { name: 'A', data: [1, 0] },
          { name: 'B', data: [3, 0] },
        ],
      }),
    )
    expect((o.series as ChartOption[]).map((s) => s.data)).toEqual([
      [25, null],
      [75, null],
    ])
    expect(o.yAxis.max).toBe(100)
    expect((o.series as ChartOption[]).every((s) => s.stack === 'total')).toBe(true)
    expect(o.tooltip.formatter([{ dataIndex: 1, seriesName: 'A' }, { dataIndex: 1, seriesName: 'B' }])).toContain('\u2014')
  })

  it('a partial last category stops the line and joins it with a dashed segment', () => {
    const o = buildCartesianOption(base({ categories: ['Mon', 'Tue'], series: [{ name: 'Calls', data: [4, 2] }], partial: { label: 'so far' } }))
    expect(o.series[0].data).toEqual([4, null])
    expect(o.series[1].data).toEqual([
      { value: 4, symbol: 'none' },
      { value: 2, symbol: 'emptyCircle', symbolSize: 8 },
    ])
    expect(o.series[1].lineStyle.type).toEqual([4, 4])
    expect(o.tooltip.formatter([{ dataIndex: 1, seriesName: 'Calls' }])).toContain('Tue \u00b7 so far')
    // with one category the partial mark has no effect
    const one = buildCartesianOption(base({ categories: ['Mon'], series: [{ name: 'Calls', data: [4] }], partial: { label: 'so far' } }))
    expect(one.series).toHaveLength(1)
  })

  it('animates only up to 1000 values', () => {
    const many = Array.from({ length: 400 }, (_, i) => i)
    const cats = many.map(String)
    const series = [1, 2, 3].map((k) => ({ name: `s${k}`, data: many }))
    expect(buildCartesianOption(base({ area: true, categories: cats, series })).animation).toBe(false)
    expect(buildCartesianOption(base({ area: true, categories: cats, series: series.slice(0, 2) })).animation).toBe(true)
    expect(buildCartesianOption(base({ reducedMotion: true })).animation).toBe(false)
  })

  it('a labelled target gets a legend entry of its own, an unlabelled one hangs on the first series', () => {
    const labelled = buildCartesianOption(base({ target: { value: 10, label: 'Goal' } }))
    expect((labelled.legend as { data: Array<{ name: string }> }).data.map((d) => d.name)).toEqual(['Leads', 'Goal'])
    expect(labelled.legend.show).toBe(true)
    expect(labelled.series.at(-1).markLine.data).toEqual([{ yAxis: 10 }])
    const bare = buildCartesianOption(base({ target: { value: 10 } }))
    expect(bare.series[0].markLine.data).toEqual([{ yAxis: 10 }])
    expect(bare.legend.show).toBe(false)
  })

  it('horizontal bars swap the axes and run the categories top-down', () => {
    const o = buildCartesianOption(base({ type: 'bar', horizontal: true }))
    expect(o.yAxis.type).toBe('category')
    expect(o.yAxis.inverse).toBe(true)
    expect(o.xAxis.type).toBe('value')
    expect(o.series[0].itemStyle.borderRadius).toEqual([0, 4, 4, 0])
  })

  it('writes day and month categories in the day styles and large axis values compactly', () => {
    const o = buildCartesianOption(base({ categories: ['2026-12-05', '2026-12-06', 'x'], xFormat: 'day' }))
    expect(o.xAxis.data).toEqual(['5 Dec', '6 Dec', 'x'])
    const m = buildCartesianOption(base({ categories: ['2026-11', '2026-12-01', 'x'], xFormat: 'month' }))
    expect(m.xAxis.data.slice(0, 2)).toEqual(['November 2026', 'December 2026'])
    expect(o.yAxis.axisLabel.formatter(25_000)).toBe('25K')
    expect(o.yAxis.axisLabel.formatter(2.5)).toBe('2.5')
  })

  it('a fixed maximum gives four equal steps from zero', () => {
    const o = buildCartesianOption(base({ yMax: 80 }))
    expect([o.yAxis.min, o.yAxis.max, o.yAxis.interval]).toEqual([0, 80, 20])
  })
})
