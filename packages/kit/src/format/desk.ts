// The desk's own small formatters, the same texts in every language.
import { toDate, type Instant } from './dates'

/** Seconds as m:ss, or h:mm:ss from one hour (call timers and lengths). */
export function formatClock(seconds: number | null | undefined): string {
  const s = Math.max(0, Math.round(Number.isFinite(seconds as number) ? (seconds as number) : 0))
  const h = Math.floor(s / 3600)
  const m = Math.floor((s % 3600) / 60)
  const sec = s % 60
  const two = (n: number) => String(n).padStart(2, '0')
  return h > 0 ? `${h}:${two(m)}:${two(sec)}` : `${m}:${two(sec)}`
}

/** 1.5M, 2M, 12K or plain digits (column sums of the pipeline). */
export function formatShortCount(n: number | null | undefined): string {
  const v = Number.isFinite(n as number) ? (n as number) : 0
  const a = Math.abs(v)
  if (a >= 1_000_000) {
    const m = v / 1_000_000
    return (Number.isInteger(m) ? String(m) : (Math.round(m * 10) / 10).toString()) + 'M'
  }
  if (a >= 1_000) return Math.round(v / 1_000) + 'K'
  return String(v)
}

/** Response times: "12 min", "2 h 5 min", "3 h", "4 d". */
export function formatMinutesSpan(minutes: number | null | undefined): string {
  const m = Math.max(0, Math.round(Number.isFinite(minutes as number) ? (minutes as number) : 0))
  if (m < 60) return `${m} min`
  if (m < 1440) {
    const h = Math.floor(m / 60)
    const r = m % 60
    return r === 0 ? `${h} h` : `${h} h ${r} min`
  }
  return `${Math.round(m / 1440)} d`
}

export function daysSince(instant: Instant | null | undefined, now: number = Date.now()): number {
  const d = toDate(instant)
  if (!d) return 0
  return Math.floor((now - d.getTime()) / 86_400_000)
}

export function isPast(instant: Instant | null | undefined, now: number = Date.now()): boolean {
  const d = toDate(instant)
  return !!d && d.getTime() < now
}
