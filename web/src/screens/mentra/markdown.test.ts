// Mentra's Markdown: which links stay links and where they open, table detection and figure
// columns, the blocks of a text, and that an answer's text is never read as HTML.
import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import MentraAnswer from './MentraAnswer'
import { isFigure, linkOpen, parseBlocks, splitAnswer, type AnswerTable, type LinkPlace } from './markdown'

describe('link rules', () => {
  it.each<[string, LinkPlace, string]>([
    ['https://example.org/a', 'normal', 'window'],
    ['HTTP://example.org', 'normal', 'window'],
    ['MailTo:head@kelvara.uz', 'normal', 'window'],
    ['/inbox', 'normal', 'router'],
    ['/leads?lead=12', 'normal', 'router'],
    ['//evil.example', 'normal', 'none'],
    ['/\\evil.example/x', 'normal', 'none'],
    ['/\\/evil.example', 'normal', 'none'],
    ['\\\\evil.example', 'normal', 'none'],
    ['/\\evil.example/x', 'quote', 'none'],
    ['/', 'normal', 'router'],
    ['/team/3\\x', 'normal', 'router'],
    ['tel:+998901234567', 'normal', 'none'],
    ['javascript:alert(1)', 'normal', 'none'],
    ['ftp://files.example', 'normal', 'none'],
    ['inbox', 'normal', 'none'],
    ['/inbox', 'quote', 'window'],
    ['https://example.org', 'quote', 'window'],
    ['tel:123', 'quote', 'none'],
    ['/inbox', 'checklist', 'none'],
    ['https://example.org', 'checklist', 'none'],
  ])('%s in a %s place opens: %s', (target, place, want) => {
    expect(linkOpen(target, place)).toBe(want)
  })
})

const table = (text: string) => splitAnswer(text).find((p): p is AnswerTable => p.kind === 'table')

describe('tables', () => {
  it.each([
    ['a column of 12%, a dash and 1 h 5 min', ['*12%*', '—', '*1 h 5 min*'], true],
    ['12% and n/a', ['12%', 'n/a', ''], false],
    ['only blanks', ['', '-', '–'], false],
    ['money and counts', ["1 200 000 so'm", '3', '+4 pp'], true],
    ['durations and multipliers', ['2 d 4 h', '1.5x', '45 min'], true],
    ['a name among figures', ['12', 'Aziz', '3'], false],
  ])('%s', (_name, cells, figure) => {
    const rows = cells.map((c, i) => `| Row ${i} | x | ${c} |`).join('\n')
    const t = table(`Intro line\n\n| Name | Kind | Figure |\n|---|:---:|---:|\n${rows}\n\nAfter.`)
    expect(t, 'the table is found').toBeTruthy()
    expect(t!.rows).toHaveLength(cells.length)
    expect(t!.figures[2]).toBe(figure)
    expect(t!.figures[0]).toBe(false)
  })

  it('needs a separator with a dash; without one the lines stay text', () => {
    const parts = splitAnswer('| a | b |\n|:|\n| 1 | 2 |')
    expect(parts).toEqual([{ kind: 'text', text: '| a | b |\n|:|\n| 1 | 2 |' }])
  })

  it('keeps ragged rows as they are and ends the table at the first other line', () => {
    const parts = splitAnswer('| a | b |\n| - | - |\n| 1 |\n| 1 | 2 | 3 |\nThat is all.\r\n| x |')
    expect(parts[0]).toMatchObject({ kind: 'table', head: ['a', 'b'], rows: [['1'], ['1', '2', '3']] })
    expect(parts[1]).toEqual({ kind: 'text', text: 'That is all.\n| x |' })
  })

  it.each(['12%', '−3', '+4 pp', '08:30', '1/3', '5K', '2 mln', '3×', "150 000 so‘m", '1 h 5 min', '3d 4h'])('%s is a figure', (s) => {
    expect(isFigure(s)).toBe(true)
  })
  it.each(['n/a', 'about 5', '12 people', 'A+', '5 h and more'])('%s is not a figure', (s) => {
    expect(isFigure(s)).toBe(false)
  })
})

describe('blocks', () => {
  it('reads headings one level down, rules, quotes, checklists, lists and code', () => {
    const blocks = parseBlocks(
      [
        '## The desk now',
        '# Top',
        'First line',
        'still the paragraph',
        '',
        '---',
        '> quoted',
        '>  and more',
        '- [x] Called back',
        '* [ ] Send the invite',
        '- one',
        '+ two',
        '3) three',
        '4. four',
        '```',
        '  kept  as is',
        '```',
        '***',
      ].join('\n'),
    )
    expect(blocks).toEqual([
      { kind: 'heading', level: 3, id: 'h-0', text: 'The desk now' },
      { kind: 'heading', level: 2, id: 'h-1', text: 'Top' },
      { kind: 'paragraph', text: 'First line still the paragraph' },
      { kind: 'rule' },
      { kind: 'quote', text: 'quoted  and more' },
      { kind: 'checklist', items: [{ done: true, text: 'Called back' }, { done: false, text: 'Send the invite' }] },
      { kind: 'bullets', items: ['one', 'two'] },
      { kind: 'numbers', start: 3, items: ['three', 'four'] },
      { kind: 'code', text: '  kept  as is' },
      { kind: 'rule' },
    ])
  })

  it('ends a list at a line of another kind and a quote at an empty line', () => {
    expect(parseBlocks('- a\nplain\n> q\n\n> r').map((b) => b.kind)).toEqual(['bullets', 'paragraph', 'quote', 'quote'])
  })
})

describe('rendering', () => {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { render: () => null } }] })
  const render = (text: string) => mount(MentraAnswer, { props: { text }, global: { plugins: [router] } })

  it('builds elements and shows markup from the answer as text', () => {
    const w = render('Hi <img src=x onerror="alert(1)"> **<b>bold</b>** and `<script>`\n\n| A | B |\n|---|---|\n| <i>x</i> | 12% |')
    expect(w.find('img').exists()).toBe(false)
    expect(w.find('b').exists()).toBe(false)
    expect(w.find('script').exists()).toBe(false)
    expect(w.find('i').exists()).toBe(false)
    expect(w.find('strong').text()).toBe('<b>bold</b>')
    expect(w.text()).toContain('<img src=x onerror="alert(1)">')
    expect(w.find('td.is-figure').text()).toBe('12%')
  })

  it('opens a single-slash link through the router, others in a new window with no opener, and drops the rest', async () => {
    const w = render('[Open the inbox](/inbox), [site](https://example.org), [ring](tel:123), [x](//evil.example)\n\n> [in quote](/team/3)\n\n- [ ] [check](/calls)')
    const links = w.findAll('a')
    expect(links.map((a) => a.attributes('href'))).toEqual(['/inbox', 'https://example.org', '/team/3'])
    expect(links[0].attributes('target')).toBeUndefined()
    for (const a of links.slice(1)) {
      expect(a.attributes('target')).toBe('_blank')
      expect(a.attributes('rel')).toBe('noopener noreferrer')
    }
    expect(w.text()).toContain('ring')
    expect(w.text()).toContain('check')
    await links[0].trigger('click')
    await new Promise((r) => setTimeout(r, 0))
    expect(router.currentRoute.value.fullPath).toBe('/inbox')
  })

  it('gives headings their ids in order and marks done checklist items', () => {
    const w = render('## The desk now\n### Next\n- [X] Done thing')
    expect(w.find('h3#h-0').text()).toBe('The desk now')
    expect(w.find('h4#h-1').text()).toBe('Next')
    expect(w.find('li[data-done="true"]').text()).toContain('✓')
  })
})
