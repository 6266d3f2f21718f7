import { describe, expect, it } from 'vitest'
import { compileMessage, formatMessage, pluralIndex } from './message'

describe('plural rules', () => {
  it.each([
    // lang, count, variants, expected position
    ['ru', 1, 3, 0], ['ru', 3, 3, 1], ['ru', 11, 3, 2], ['ru', 21, 3, 0], ['ru', 24, 3, 1], ['ru', 0, 3, 2],
    ['ru', 12, 3, 2], ['ru', 111, 3, 2], ['ru', 112, 3, 2], ['ru', 101, 3, 0], ['ru', 22, 3, 1],
    ['ru', 0, 4, 0], ['ru', 1, 4, 1], ['ru', 3, 4, 2], ['ru', 5, 4, 3],
    ['ru', 1, 2, 0], ['ru', 2, 2, 1], ['ru', -1, 2, 1],
    ['en', 1, 2, 0], ['en', -1, 2, 0], ['en', 0, 2, 1], ['en', 2, 2, 1],
    ['uz', 1, 2, 0], ['uz', -1, 2, 0], ['uz', 0, 2, 1], ['uz', 2, 2, 1],
    ['en', 0, 3, 0], ['en', 1, 3, 1], ['en', 7, 3, 2], ['uz', 0, 3, 0], ['uz', 1, 3, 1], ['uz', 7, 3, 2],
  ])('%s: count %d of %d variants picks %d', (lang, c, k, want) => {
    expect(pluralIndex(lang, c, k)).toBe(want)
  })
})

describe('compiling a message', () => {
  const render = (text: string, named?: Record<string, unknown>, count?: number, lang = 'en') =>
    formatMessage(lang, text, named, count)

  it('splits variants only at bars outside braces, an escaped bar is literal', () => {
    expect(compileMessage('a\\|b').variants).toHaveLength(1)
    expect(render('a\\|b')).toBe('a|b')
    expect(compileMessage('{ a | b }').variants).toHaveLength(1)
    expect(render('one  |  many', undefined, 1)).toBe('one')
    expect(render('one  |  many', undefined, 2)).toBe('many')
    expect(render('  keeps its blanks  ')).toBe('  keeps its blanks  ')
  })

  it.each([
    ['{ name }', { name: 'Lola' }, 'Lola'],
    ['{first-name}', { 'first-name': 'x' }, '{first-name}'],
    ['{1a}', { '1a': 'x' }, '{1a}'],
    ['{0} and {1}', ['a', 'b'], 'a and b'],
    ["Fills {'{{'}centre{'}}'} in templates and scripts.", undefined, 'Fills {{centre}} in templates and scripts.'],
    ['[{missing}]', {}, '[]'],
    ['[{v}]', { v: null }, '[]'],
    ['{v}', { v: { a: 1 } }, '{"a":1}'],
    ['{v}', { v: 0 }, '0'],
    ['{ unclosed', {}, '{ unclosed'],
  ])('%s renders as %s', (text, named, want) => {
    expect(formatMessage('en', text, named as never)).toBe(want)
  })

  it('takes the count from named count, then named n, then the count argument', () => {
    const text = '{n} lead | {n} leads'
    expect(render(text, { n: 1 })).toBe('1 lead')
    expect(render(text, { n: '1 234' }, 1234)).toBe('1 234 leads')
    expect(render('{count} x | {count} xs', { count: 1, n: 5 })).toBe('1 x')
    expect(render(text)).toBe(' lead') // no count at all counts as -1, whose absolute value is 1
  })

  it('fills a missing or empty n with the count', () => {
    expect(render('{n} lead | {n} leads', {}, 3)).toBe('3 leads')
    expect(render('{n} lead | {n} leads', { n: '' }, 1)).toBe('1 lead')
  })

  it('shows the formatted number in the Russian few-form for 1234', () => {
    const text = '{n} лид в этом виде. | {n} лида в этом виде. | {n} лидов в этом виде.'
    expect(render(text, { n: '1\u00a0234' }, 1234, 'ru')).toBe('1\u00a0234 лида в этом виде.')
  })

  it.each([
    // each number of a text picks its own word form, given as a number or as formatted text
    [{ sent: 1, total: 1 }, 'ушло 1 из 1 сообщения'],
    [{ sent: 2, total: 3 }, 'ушло 2 из 3 сообщений'],
    [{ sent: 5, total: 21 }, 'ушло 5 из 21 сообщения'],
    [{ sent: 0, total: '1\u00a0234' }, 'ушло 0 из 1\u00a0234 сообщений'],
    [{ sent: 0, total: 'many' }, 'ушло 0 из many сообщений'],
  ])('gives each number its own word form: %j', (named, want) => {
    expect(render('ушло {sent} из {total} {total:сообщения|сообщений|сообщений}', named, undefined, 'ru')).toBe(want)
  })

  it('words a two-number text by both numbers, in variants and word forms together', () => {
    const text = '{n} символ · {parts} {parts:часть|части|частей} | {n} символа · {parts} {parts:часть|части|частей} | {n} символов · {parts} {parts:часть|части|частей}'
    expect(render(text, { n: 1, parts: 1 }, undefined, 'ru')).toBe('1 символ · 1 часть')
    expect(render(text, { n: 161, parts: 2 }, undefined, 'ru')).toBe('161 символ · 2 части')
    expect(render('{done} of {total} {total:step|steps}', { done: 0, total: 1 })).toBe('0 of 1 step')
    expect(compileMessage('{total:a|b}').variants).toHaveLength(1)
  })

  it('caches a compiled text', () => {
    expect(compileMessage('{x} cached')).toBe(compileMessage('{x} cached'))
  })
})
