import { describe, expect, it } from 'vitest'
import { countSms } from './sms'

describe('SMS count where a message is sent (extension characters two units)', () => {
  it.each([
    ['', 0, false, 0, 160, 1],
    ['Salom', 5, false, 1, 160, 1],
    ['a'.repeat(160), 160, false, 1, 160, 1],
    ['a'.repeat(161), 161, false, 2, 306, 2],
    ['{x}', 5, false, 1, 160, 1],
    ['€'.repeat(80), 160, false, 1, 160, 1],
    ['€'.repeat(81), 162, false, 2, 306, 2],
    ['a'.repeat(70) + 'я', 71, true, 2, 134, 2],
    ['a'.repeat(100) + 'я', 101, true, 2, 134, 2],
    ['я'.repeat(70), 70, true, 1, 70, 1],
    ['😀', 2, true, 1, 70, 1],
  ])('%j counts %i units (unicode %s) in %i parts of %i, %i SMS', (text, chars, unicode, parts, max, messages) => {
    expect(countSms(text)).toMatchObject({ chars, unicode, parts, max, messages })
  })
})

describe('SMS count of a template (extension characters one unit)', () => {
  it.each([
    ['an empty text', '', 0, false, 160],
    ['160 plain characters', 'a'.repeat(160), 1, false, 160],
    ['161 plain characters', 'a'.repeat(161), 2, false, 153],
    ['extension characters, each counted once', '€'.repeat(160), 1, false, 160],
    ['459 plain characters', 'a'.repeat(459), 3, false, 153],
    ['70 characters with a Cyrillic letter', 'я' + 'a'.repeat(69), 1, true, 70],
    ['71 characters with a Cyrillic letter', 'я' + 'a'.repeat(70), 2, true, 67],
  ])('%s', (_, text, parts, unicode, perSms) => {
    expect(countSms(text, 1)).toMatchObject({ parts, unicode, perSms })
  })
})
