// Clock times (HH:MM) and calendar-grid moves, kept apart from the components.
import { addDays, addMonths, weekStart } from '../format/dates'

export function timeToMinutes(t: string): number {
  const [h, m] = t.split(':').map(Number)
  return h * 60 + m
}

export function minutesToTime(min: number): string {
  const m = ((Math.round(min) % 1440) + 1440) % 1440
  return `${String(Math.floor(m / 60)).padStart(2, '0')}:${String(m % 60).padStart(2, '0')}`
}

function clampTime(min: number, lo: string, hi: string): number {
  return Math.max(timeToMinutes(lo), Math.min(timeToMinutes(hi), min))
}

const TIME_RE = /^(\d{1,2})\s*(?::|\.|,|h|ч|\s)\s*(\d{1,2})$/i

/** What a typed time means: a time, null for an empty text, or undefined for no time. */
export function parseTimeText(text: string, min = '00:00', max = '23:59'): string | null | undefined {
  const t = text.trim()
  if (t === '') return null
  let h: number
  let m: number
  const sep = TIME_RE.exec(t)
  if (sep) {
    h = Number(sep[1])
    m = Number(sep[2])
  } else if (/^\d{1,4}$/.test(t)) {
    if (t.length <= 2) {
      h = Number(t)
      m = 0
    } else {
      h = Number(t.slice(0, -2))
      m = Number(t.slice(-2))
    }
  } else return undefined
  if (h > 23 || m > 59) return undefined
  return minutesToTime(clampTime(h * 60 + m, min, max))
}

/** ArrowUp / ArrowDown in a time field: onto the step grid, then along it, wrapping at midnight. */
export function stepTime(value: string | null, dir: 1 | -1, step: number, min = '00:00', max = '23:59'): string {
  const start = value ? timeToMinutes(value) : 9 * 60 - dir * step
  let next: number
  if (start % step === 0) next = start + dir * step
  else next = dir === 1 ? Math.ceil(start / step) * step : Math.floor(start / step) * step
  next = ((next % 1440) + 1440) % 1440
  return minutesToTime(clampTime(next, min, max))
}

export function timeOptions(step: number, min = '00:00', max = '23:59'): string[] {
  const out: string[] = []
  for (let m = timeToMinutes(min); m <= timeToMinutes(max); m += step) out.push(minutesToTime(m))
  return out
}

/** The option closest to the value (09:00 without one); the earlier wins a tie. */
export function nearestTime(options: string[], value: string | null): string | null {
  if (!options.length) return null
  const target = timeToMinutes(value ?? '09:00')
  let best = options[0]
  let bestD = Infinity
  for (const o of options) {
    const d = Math.abs(timeToMinutes(o) - target)
    if (d < bestD) {
      best = o
      bestD = d
    }
  }
  return best
}

/** The 42 days a month grid shows, from the Monday of the week of the 1st. */
export function monthGrid(month: string): string[] {
  const first = weekStart(`${month}-01`)
  return Array.from({ length: 42 }, (_, i) => addDays(first, i))
}

export interface DayLimits {
  min?: string | null
  max?: string | null
  disabledDays?: ((day: string) => boolean) | null
}

export function isDayDisabled(day: string, l: DayLimits): boolean {
  return (!!l.min && day < l.min) || (!!l.max && day > l.max) || !!l.disabledDays?.(day)
}

/** Where a key moves the focused day of the grid; null for keys the grid does not use. */
export function moveDay(day: string, key: string, shift = false): string | null {
  switch (key) {
    case 'ArrowLeft':
      return addDays(day, -1)
    case 'ArrowRight':
      return addDays(day, 1)
    case 'ArrowUp':
      return addDays(day, -7)
    case 'ArrowDown':
      return addDays(day, 7)
    case 'PageUp':
      return addMonths(day, shift ? -12 : -1)
    case 'PageDown':
      return addMonths(day, shift ? 12 : 1)
    case 'Home':
      return weekStart(day)
    case 'End':
      return addDays(weekStart(day), 6)
    default:
      return null
  }
}

/** The one day of a viewed month that holds the tab stop. */
export function tabStopDay(month: string, focusDay: string | null, selected: string | null, today: string): string {
  const inMonth = (d: string | null): d is string => !!d && d.slice(0, 7) === month
  if (inMonth(focusDay)) return focusDay
  if (inMonth(selected)) return selected
  if (inMonth(today)) return today
  return `${month}-01`
}

export function yearBlockStart(year: number): number {
  return year - (year % 12)
}
