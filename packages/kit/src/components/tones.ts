// The words screens mark states with, mapped to colour tokens.
export type Tone = 'primary' | 'success' | 'warning' | 'danger' | 'neutral'
export type StatusTone = Tone | 'info'

export function toneColor(tone: string): string {
  return tone === 'neutral' ? 'var(--c-subtle)' : `var(--c-${tone})`
}

export function toneSoftColor(tone: string): string {
  if (tone === 'neutral') return 'var(--c-surface-2)'
  if (tone === 'primary') return 'var(--c-accent-soft)'
  return `var(--c-${tone}-soft)`
}

export function gradeTone(grade: string | null | undefined): Tone {
  switch (grade) {
    case 'A+':
    case 'A':
      return 'success'
    case 'B':
      return 'primary'
    case 'C':
      return 'warning'
    case 'D':
    case 'F':
      return 'danger'
    default:
      return 'neutral'
  }
}

export function scoreTone(score: number | null | undefined): Tone {
  const s = typeof score === 'number' && Number.isFinite(score) ? score : 0
  return s >= 75 ? 'success' : s >= 50 ? 'warning' : 'danger'
}
