import { describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import {
  addDays,
  addMonths,
  dayOf,
  formatAmount,
  formatApprox,
  formatBytes,
  formatClock,
  formatCompact,
  formatCount,
  formatDay,
  formatDelta,
  formatInstant,
  formatMinutes,
  formatMinutesSpan,
  formatMoney,
  formatNumber,
  formatPercent,
  formatPhone,
  formatRange,
  formatRelative,
  formatShortCount,
  hashIndex,
  initials,
  parseCents,
  partOfDay,
  weekStart,
  zonedInstant,
  useNow,
  type Lang,
} from '../src/format'

const NB = '\u00a0'
const TZ = 'Asia/Tashkent'

describe('reading amounts', () => {
  it.each([
    [1200, false, 120000n],
    ['-12.5', true, 1250n],
    ['+3', false, 300n],
    ['.5', false, 50n],
    ['12.', false, 1200n],
    ['  7  ', false, 700n],
    [2.675, false, 268n],
    ['0.004', false, 0n],
    ['-0.004', false, 0n],
    ['1.2349', false, 123n],
    ['123456789012345678901234.99', false, 12345678901234567890123499n],
  ])('%s reads exactly', (v, neg, cents) => {
    expect(parseCents(v)).toEqual({ neg, cents })
  })

  it.each(['', '1,000', '1e3', 'abc', '-', '.', Infinity, NaN, null, undefined, {}])('%s is no amount', (v) => {
    expect(parseCents(v)).toBeNull()
  })
})

describe('money and amounts', () => {
  it.each<[unknown, 'UZS' | 'USD', Lang, object, string]>([
    [1200000, 'UZS', 'uz', {}, `1${NB}200${NB}000${NB}so\u2018m`],
    [1200000, 'UZS', 'ru', {}, `1${NB}200${NB}000${NB}сум`],
    [1200000, 'UZS', 'en', {}, '1,200,000\u00a0UZS'],
    [1200000, 'UZS', 'uz', { compact: true }, `1,2${NB}mln${NB}so\u2018m`],
    [1200000, 'UZS', 'ru', { compact: true }, `1,2${NB}млн${NB}сум`],
    [1200000, 'UZS', 'en', { compact: true }, `1.2M${NB}UZS`],
    [-1200.5, 'USD', 'en', {}, '\u2212$1,200.50'],
    [-1200.5, 'USD', 'ru', {}, `\u22121${NB}200,50${NB}$`],
    [0, 'UZS', 'en', { sign: 'always' }, `0${NB}UZS`],
    [5, 'UZS', 'en', { sign: 'always' }, `+5${NB}UZS`],
    [1500.25, 'UZS', 'en', { currencyDisplay: 'none' }, '1,500.25'],
    ['x', 'UZS', 'en', {}, '\u2014'],
  ])('formatMoney(%s, %s, %s, %o)', (v, c, l, o, want) => {
    expect(formatMoney(v, c, l, o)).toBe(want)
  })

  it.each<[unknown, Lang, 'auto' | 'always' | 'never' | undefined, string]>([
    [2.675, 'en', undefined, '2.68'],
    [0.0049, 'en', undefined, '0'],
    ['abc', 'en', undefined, '\u2014'],
    [1234.5, 'ru', 'always', `1${NB}234,50`],
    [1234.5, 'en', 'never', '1,235'],
    [-0.4, 'en', 'never', '0'],
    [12, 'en', 'always', '12.00'],
  ])('formatAmount(%s, %s, %s)', (v, l, d, want) => {
    expect(formatAmount(v, l, d)).toBe(want)
  })

  it.each<[unknown, Lang, string]>([
    [999950, 'en', '1M'],
    [999, 'en', '999'],
    [1250000, 'uz', `1,3${NB}mln`],
    [1500, 'ru', `1,5${NB}тыс.`],
    [-2_500_000_000, 'en', '\u22122.5B'],
    [1_234_000_000_000, 'en', '1,234B'],
    [10000, 'en', '10K'],
  ])('formatCompact(%s, %s)', (v, l, want) => {
    expect(formatCompact(v, l)).toBe(want)
  })

  it.each<[unknown, string]>([
    [9999, `\u2248${NB}9,999${NB}UZS`],
    [12345, `\u2248${NB}12.3K${NB}UZS`],
    [null, ''],
  ])('formatApprox(%s) in English', (v, want) => {
    expect(formatApprox(v, 'UZS', 'en')).toBe(want)
  })
})

describe('numbers, percents, durations and counts', () => {
  it.each<[() => string, string]>([
    [() => formatNumber(-0.004, 'en', 2), '0'],
    [() => formatNumber(1.5, 'en', 2), '1.5'],
    [() => formatNumber(-1234567.891, 'uz', 1), `\u22121${NB}234${NB}567,9`],
    [() => formatNumber('', 'en'), '\u2014'],
    [() => formatNumber('12', 'en'), '12'],
    [() => formatNumber(null, 'en'), '\u2014'],
    [() => formatPercent(12, 'ru'), `12${NB}%`],
    [() => formatPercent(12, 'uz'), '12%'],
    [() => formatPercent(12, 'en'), '12%'],
    [() => formatDelta(12.34, 'en'), '+12.3%'],
    [() => formatDelta(-5, 'en'), '\u22125%'],
    [() => formatDelta(0, 'en'), '0%'],
    [() => formatMinutes(90, 'en'), '1h 30m'],
    [() => formatMinutes(60, 'uz'), `1${NB}soat`],
    [() => formatMinutes(90, 'ru'), `1${NB}ч 30${NB}мин`],
    [() => formatMinutes(0, 'en'), '0m'],
    [() => formatMinutes(-5, 'en'), '0m'],
    [() => formatBytes(1_572_864, 'en'), `1.5${NB}MB`],
    [() => formatBytes(2_097_152, 'ru'), `2${NB}МБ`],
    [() => formatBytes(100, 'en'), `1${NB}KB`],
    [() => formatCount(100), '99+'],
    [() => formatCount(99), '99'],
    [() => formatCount(-3), '0'],
    [() => formatCount(7.8, 5), '5+'],
  ])('%s', (f, want) => {
    expect(f()).toBe(want)
  })
})

describe('names and phones', () => {
  it.each([
    ['', '?'],
    ['  ', '?'],
    ['nodira', 'NO'],
    ['Aziza Karimova Rustamovna', 'AR'],
    ['Ёкуб Ли', 'ЁЛ'],
  ])('initials(%j) = %s', (name, want) => expect(initials(name)).toBe(want))

  it.each([
    ['998901234567', '+998 90 123 45 67'],
    ['+998 (90) 123-45-67', '+998 90 123 45 67'],
    ['901234567', '901234567'],
    ['', ''],
  ])('formatPhone(%j)', (p, want) => expect(formatPhone(p)).toBe(want))

  it('hashIndex is stable and in range', () => {
    expect(hashIndex('', 7)).toBe(0)
    // "ab": 97 * 31 + 98 = 3105
    expect(hashIndex('ab', 7)).toBe(3105 % 7)
    const long = 'Aziza Karimova'.repeat(20)
    const i = hashIndex(long, 7)
    expect(i).toBeGreaterThanOrEqual(0)
    expect(i).toBeLessThan(7)
    expect(hashIndex(long, 7)).toBe(i)
  })
})

describe('day arithmetic', () => {
  it.each<[string, string]>([
    [addMonths('2026-01-31', 1), '2026-02-28'],
    [addMonths('2026-03-31', -1), '2026-02-28'],
    [addMonths('2024-01-31', 1), '2024-02-29'],
    [addMonths('2026-12-15', 1), '2027-01-15'],
    [addMonths('2026-01-15', -13), '2024-12-15'],
    [addDays('2026-03-01', -1), '2026-02-28'],
    [addDays('2026-12-31', 1), '2027-01-01'],
    [weekStart('2026-12-06'), '2026-11-30'], // a Sunday
    [weekStart('2026-11-30'), '2026-11-30'], // a Monday
  ])('%s = %s', (got, want) => expect(got).toBe(want))

  it('zonedInstant places a Tashkent wall-clock time five hours before UTC', () => {
    expect(zonedInstant('2026-12-08', '10:00', TZ)).toBe('2026-12-08T05:00:00.000Z')
    expect(zonedInstant('2026-12-08', '03:00', TZ)).toBe('2026-12-07T22:00:00.000Z')
  })

  it('an instant at 23:30 UTC is the next day in the company zone', () => {
    expect(dayOf('2026-12-07T23:30:00Z', TZ)).toBe('2026-12-08')
    expect(dayOf('not a date', TZ)).toBeNull()
  })

  it.each([
    ['2026-12-08T01:00:00Z', 'morning'],
    ['2026-12-08T13:00:00Z', 'evening'],
    ['2026-12-08T08:30:00Z', 'afternoon'],
    ['2026-12-08T20:00:00Z', 'night'],
  ])('partOfDay at %s', (now, want) => expect(partOfDay(TZ, now)).toBe(want))
})

describe('day and instant texts', () => {
  it.each<[string, Lang, Parameters<typeof formatDay>[2], string]>([
    ['2026-12-05', 'uz', 'short', '5-dek'],
    ['2026-12-05', 'uz', 'medium', '5-dek, 2026'],
    ['2026-12-05', 'uz', 'long', '5-dekabr, 2026'],
    ['2026-12-05', 'uz', 'weekday', 'Shanba, 5-dekabr'],
    ['2026-12-05', 'uz', 'weekdayShort', 'Sh, 5-dek'],
    ['2026-12-05', 'uz', 'dayName', 'Sh'],
    ['2026-12-05', 'uz', 'monthYear', 'Dekabr, 2026'],
    ['2026-12-05', 'en', 'medium', '5 Dec 2026'],
    ['2026-12-05', 'en', 'weekday', 'Saturday 5 December'],
    ['2026-12-05', 'en', 'monthYear', 'December 2026'],
    ['nonsense', 'en', 'medium', '\u2014'],
  ])('formatDay(%s, %s, %s)', (d, l, s, want) => expect(formatDay(d, l, s)).toBe(want))

  it('Russian days come from the platform in the ru-RU locale', () => {
    expect(formatDay('2026-12-05', 'ru', 'long')).toMatch(/^5 декабря 2026/)
  })

  it.each<[Parameters<typeof formatInstant>[3], string]>([
    ['datetime', '5-dek, 2026, 14:05'],
    ['short', '5-dek, 14:05'],
    ['time', '14:05'],
    ['date', '5-dek, 2026'],
  ])('formatInstant in Uzbek, style %s', (style, want) => {
    expect(formatInstant('2026-12-05T09:05:00Z', TZ, 'uz', style)).toBe(want)
  })

  it('an unreadable instant is a dash', () => {
    expect(formatInstant('soon', TZ, 'en')).toBe('\u2014')
  })

  it.each<[string, string, Lang, string]>([
    ['2026-12-05', '2026-12-05', 'en', '5 Dec 2026'],
    ['2026-12-05', '2026-12-12', 'en', '5–12 Dec 2026'],
    ['2026-12-05', '2026-12-12', 'uz', '5-dek – 12-dek, 2026'],
    ['2026-11-28', '2026-12-04', 'en', '28 Nov – 4 Dec 2026'],
    ['2025-12-28', '2026-01-04', 'en', '28 Dec 2025 – 4 Jan 2026'],
  ])('formatRange %s..%s (%s)', (from, to, lang, want) => {
    expect(formatRange({ from, to }, lang)).toBe(want)
  })
})

describe('relative times', () => {
  const now = Date.parse('2026-12-08T10:00:00Z') // 15:00 in Tashkent
  const ago = (ms: number) => new Date(now - ms).toISOString()
  it.each<[string, Lang, string]>([
    [ago(44_000), 'en', 'just now'],
    [ago(45_000), 'en', '1 min ago'],
    [ago(59 * 60_000 + 50_000), 'en', '60 min ago'],
    [ago(-5 * 60_000), 'en', 'in 5 min'],
    [ago(2 * 3_600_000), 'en', '2 h ago'],
    [ago(2 * 3_600_000), 'ru', '2 ч назад'],
    [ago(3 * 60_000), 'uz', '3 daqiqa oldin'],
    [ago(-3 * 3_600_000), 'ru', 'через 3 ч'],
    // 13 hours ago is 02:00 the same day in the zone: the time alone
    [ago(13 * 3_600_000), 'en', '02:00'],
    [ago(20 * 3_600_000), 'en', 'yesterday, 19:00'],
    [ago(-20 * 3_600_000), 'en', 'tomorrow, 11:00'],
    [ago(5 * 86_400_000), 'en', '3 Dec'],
    [ago(400 * 86_400_000), 'en', '3 Nov 2025'],
    ['garbage', 'en', '\u2014'],
  ])('%s in %s', (instant, lang, want) => {
    expect(formatRelative(instant, TZ, lang, now)).toBe(want)
  })

  it('counts the day against the zone, not the device', () => {
    // 23:30 UTC on the 7th is 04:30 on the 8th in Tashkent: the same day as "now", so hours, not "yesterday"
    const late = '2026-12-07T23:30:00Z'
    expect(formatRelative(late, TZ, 'en', now)).toBe('11 h ago')
  })
})

describe('desk formatters', () => {
  it.each<[string, string]>([
    [formatClock(65), '1:05'],
    [formatClock(3725), '1:02:05'],
    [formatClock(-4), '0:00'],
    [formatClock(null), '0:00'],
    [formatShortCount(1_500_000), '1.5M'],
    [formatShortCount(2_000_000), '2M'],
    [formatShortCount(12_345), '12K'],
    [formatShortCount(999), '999'],
    [formatShortCount(undefined), '0'],
    [formatMinutesSpan(12), '12 min'],
    [formatMinutesSpan(125), '2 h 5 min'],
    [formatMinutesSpan(180), '3 h'],
    [formatMinutesSpan(4000), '3 d'],
  ])('%s = %s', (got, want) => expect(got).toBe(want))
})

describe('the shared clock', () => {
  it('is read anew by a starting user unless it was read this second', () => {
    const at = vi.spyOn(Date, 'now')
    const scope = effectScope()
    try {
      at.mockReturnValue(1_000_000)
      const first = scope.run(() => useNow())!
      expect(first.value).toBe(1_000_000)
      // a list of rows starting one after another within the second: one reading
      at.mockReturnValue(1_000_400)
      scope.run(() => useNow())
      expect(first.value).toBe(1_000_000)
      at.mockReturnValue(1_002_000)
      scope.run(() => useNow())
      expect(first.value).toBe(1_002_000)
    } finally {
      scope.stop()
      at.mockRestore()
    }
  })
})
