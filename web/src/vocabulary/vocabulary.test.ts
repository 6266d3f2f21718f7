import { describe, expect, it } from 'vitest'
import { ANSWERED_OUTCOMES, OUTCOME_META, OUTCOME_ORDER, TEMPERATURE_META, gradeTone, scoreTone, toneColor, toneSoftColor } from './index'

describe('tones', () => {
  it.each([['A+', 'success'], ['A', 'success'], ['B', 'primary'], ['C', 'warning'], ['D', 'danger'], ['F', 'danger'], ['B+', 'neutral'], ['', 'neutral'], [null, 'neutral']])(
    'grade %j is %s',
    (grade, tone) => expect(gradeTone(grade as string)).toBe(tone),
  )
  it.each([[74.9, 'warning'], [75, 'success'], [50, 'warning'], [49.9, 'danger'], [null, 'danger'], [undefined, 'danger']])(
    'score %j is %s',
    (score, tone) => expect(scoreTone(score as number)).toBe(tone),
  )
  it('maps tones to their tokens', () => {
    expect([toneColor('neutral'), toneColor('danger')]).toEqual(['var(--c-subtle)', 'var(--c-danger)'])
    expect([toneSoftColor('neutral'), toneSoftColor('primary'), toneSoftColor('warning')]).toEqual(['var(--c-surface-2)', 'var(--c-accent-soft)', 'var(--c-warning-soft)'])
  })
  it('colours a hot lead red, a warm one amber and a cold one neutral, with one icon', () => {
    expect([TEMPERATURE_META.hot.tone, TEMPERATURE_META.warm.tone, TEMPERATURE_META.cold.tone]).toEqual(['danger', 'warning', 'neutral'])
    expect(new Set(Object.values(TEMPERATURE_META).map((m) => m.icon)).size).toBe(1)
  })
  it('lists outcomes in table order, the answered ones among them', () => {
    expect(OUTCOME_ORDER).toEqual(['interested', 'trial_booked', 'enrolled', 'callback', 'no_answer', 'busy', 'not_interested', 'wrong_number'])
    for (const o of ANSWERED_OUTCOMES) expect(OUTCOME_META[o]).toBeTruthy()
  })
})
