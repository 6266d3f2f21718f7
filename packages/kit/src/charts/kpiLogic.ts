// The figures of a KPI tile: its change against the previous period, the direction of a
// change, and the small line under it. Apart from the chart options, so that a screen of
// tiles without charts does not fetch those.

/** A finite number, or a text that reads as one; anything else is null. */
export function toNumber(v: unknown): number | null {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v)
    return Number.isFinite(n) ? n : null
  }
  return null
}

/** The change a KPI tile shows: percent of the previous value (one decimal, half up), or points. */
export function kpiChange(value: unknown, previous: unknown, points: boolean): number | null {
  const v = toNumber(value)
  const p = toNumber(previous)
  if (v === null || p === null) return null
  if (points) return v - p
  if (p === 0) return null
  // exact decimal arithmetic (millionths), then half up to one decimal
  const vi = micros(v)
  const pi = micros(p)
  if (vi === null || pi === null) return null
  const num = (vi - pi) * 1000n // percent with one decimal: ×100 ×10
  const den = pi < 0n ? -pi : pi
  const neg = num < 0n
  const mag = neg ? -num : num
  const tenths = (mag * 2n + den) / (2n * den)
  return Number(neg ? -tenths : tenths) / 10
}

/** A number as a whole count of millionths (its decimal text, not its binary value). */
function micros(n: number): bigint | null {
  const t = n.toFixed(6)
  const m = /^(-?)(\d+)\.(\d{6})$/.exec(t)
  if (!m) return null
  const v = BigInt(m[2]) * 1_000_000n + BigInt(m[3])
  return m[1] ? -v : v
}

export type DeltaDirection = 'up' | 'down' | 'flat'

export function deltaDirection(value: unknown): DeltaDirection {
  const n = toNumber(value)
  if (n === null || Math.abs(n) < 0.05) return 'flat'
  return n > 0 ? 'up' : 'down'
}

export interface SparkGeometry {
  line: string
  area: string
  last: { x: number; y: number } | null
}

export function sparkPath(data: (number | string | null | undefined)[], width: number, height: number): SparkGeometry | null {
  const nums = data.map(toNumber)
  const present = nums.filter((n): n is number => n !== null)
  if (present.length < 2) return null
  const low = Math.min(...present)
  const high = Math.max(...present)
  const step = (width - 6) / Math.max(1, data.length - 1)
  const pts: { x: number; y: number }[] = []
  nums.forEach((v, i) => {
    if (v === null) return
    const x = 3 + i * step
    const y = high === low ? height / 2 : height - 3 - ((v - low) / (high - low)) * (height - 6)
    pts.push({ x, y })
  })
  const f = (n: number) => (Math.round(n * 10) / 10).toString()
  const line = pts.map((p, i) => `${i === 0 ? 'M' : 'L'}${f(p.x)} ${f(p.y)}`).join(' ')
  const first = pts[0]
  const last = pts[pts.length - 1]
  const area = `${line} L${f(last.x)} ${f(height)} L${f(first.x)} ${f(height)} Z`
  return { line, area, last }
}
