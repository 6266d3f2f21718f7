// The sheet reader: separators, quotes, header rows in the three languages, phone forms
// and matching typed course and source names against the catalogue.
import { describe, expect, it } from 'vitest'
import { decodeSheet, detectDelimiter, mapColumns, matchCatalog, readSheet, SAMPLE_SHEET, sheetPhone, sheetRows } from './importSheet'

const catalogue = {
  courses: [
    { id: 1, name: 'General English' },
    { id: 2, name: 'IELTS Foundation' },
    { id: 3, name: 'IELTS Intensive 7.0+' },
    { id: 5, name: 'Mathematics' },
  ],
  sources: [
    { id: 10, name: 'Instagram' },
    { id: 11, name: "O'qituvchi tavsiyasi" },
    { id: 12, name: 'Website form' },
  ],
}

describe('reading the sheet', () => {
  it.each([
    ['a tab on the first line wins over commas', 'name\tphone, with, commas\nAli\t901234567', '\t'],
    ['more semicolons than commas', 'Имя;Телефон;Курс\nАли;901234567;x', ';'],
    ['as many semicolons as commas', 'a;b,c\n', ','],
    ['no separator at all', 'Ali', ','],
    ['only the first line counts', 'a,b\nc;d;e;f', ','],
  ])('%s', (_, text, delimiter) => {
    expect(detectDelimiter(text)).toBe(delimiter)
  })

  it.each([
    ['plain cells, trimmed', 'a , b ,c\n', [['a', 'b', 'c']]],
    ['a quoted cell keeps its comma and line break', '"Karimova, Aziza","line one\nline two",x', [['Karimova, Aziza', 'line one\nline two', 'x']]],
    ['two double quotes inside quotes give one', '"say ""hi""",b', [['say "hi"', 'b']]],
    ['a quote in the middle of a cell is ordinary', 'O"Brien,b', [['O"Brien', 'b']]],
    ['a quote after a blank is ordinary too', 'a, "b",c', [['a', '"b"', 'c']]],
    ['CR, LF and CRLF all end a row', 'a,b\r\nc,d\re,f\ng,h', [['a', 'b'], ['c', 'd'], ['e', 'f'], ['g', 'h']]],
    ['rows of empty cells are dropped', 'a,b\n,\n\n  ,  \nc,d\n', [['a', 'b'], ['c', 'd']]],
    ['the last row without a line break is kept', 'a,b\nc,', [['a', 'b'], ['c', '']]],
    ['a delimiter inside quotes of a tab sheet', 'x\t"a\tb"\ty', [['x', 'a\tb', 'y']]],
    ['an unclosed quote runs to the end', 'a,"b\nc', [['a', 'b\nc']]],
  ])('%s', (_, text, rows) => {
    expect(readSheet(text)).toEqual(rows)
  })
})

describe('the header row', () => {
  it.each([
    ['English', 'full_name,phone,student_name,course,source,note', { full_name: 0, phone: 1, student_name: 2, course: 3, source: 4, note: 5 }],
    ['Russian, other order', 'Телефон;Курс;ФИО;Ученик;Источник;Комментарий', { full_name: 2, phone: 0, student_name: 3, course: 1, source: 4, note: 5 }],
    ['Uzbek with a typographic apostrophe', 'Ism,Telefon,O\u2019quvchi,Kurs,Manba,Izoh', { full_name: 0, phone: 1, student_name: 2, course: 3, source: 4, note: 5 }],
    ['only a phone column named; missing fields are absent', 'Mobile,Whatever', { full_name: -1, phone: 0, student_name: -1, course: -1, source: -1, note: -1 }],
    ['the first of two matching cells', 'name,contact,tel', { full_name: 0, phone: 2, student_name: -1, course: -1, source: -1, note: -1 }],
  ])('%s', (_, header, columns) => {
    const layout = mapColumns(readSheet(header + '\nx,y'))
    expect(layout.header).toBe(true)
    expect(layout.columns).toEqual(columns)
    expect(layout.data).toHaveLength(1)
  })

  it('a first row that names neither the full name nor the phone is data, in the fixed order', () => {
    const layout = mapColumns(readSheet('Ali Valiyev,901234567,Course\nB,902222222'))
    expect(layout.header).toBe(false)
    expect(layout.data).toHaveLength(2)
    expect(layout.columns).toEqual({ full_name: 0, phone: 1, student_name: 2, course: 3, source: 4, note: 5 })
  })

  it('reads the data rows of a Russian sheet by its columns', () => {
    const rows = sheetRows('Имя;Телефон\nАзиза Каримова;90 123 45 67', catalogue)
    expect(rows.map((r) => [r.input.full_name, r.input.phone])).toEqual([['Азиза Каримова', '+998901234567']])
  })
})

describe('phone forms', () => {
  it.each([
    ['+998 90 123 45 67', '+998901234567'],
    ['90 123 45 67', '+998901234567'],
    ['(90) 123-45-67', '+998901234567'],
    ['998901234567', '+998901234567'],
    ['8 901 234 567', '+998901234567'],
    ['8901234567', '+998901234567'],
    ['7901234567', ''],
    ['89012345678', ''],
    ['1234567', ''],
    ['', ''],
    ['phone', ''],
  ])('%s → %s', (cell, phone) => {
    expect(sheetPhone(cell)).toBe(phone)
  })
})

describe('catalogue matching', () => {
  it.each([
    ['the exact name in another case', 'mathematics', 'courses', 5],
    ['the beginning of a name', 'IELTS', 'courses', 2],
    ['a longer text that begins with the name', 'General English (evening)', 'courses', 1],
    ['a part inside a name', 'intensive', 'courses', 3],
    ['a typographic apostrophe meets the ASCII one', 'o\u2018qituvchi tavsiyasi', 'sources', 11],
    ['an unknown name', 'Chess club', 'courses', null],
    ['an empty cell', '  ', 'sources', null],
  ] as const)('%s', (_, cell, list, id) => {
    expect(matchCatalog(cell, catalogue[list])).toBe(id)
  })
})

describe('rows for the import', () => {
  it('turns each data row into a lead object and names its problem', () => {
    const text = [
      'name,phone,learner,course,source,note',
      'Aziza Karimova,90 123 45 67,Sardor,ielts,Instagram,evenings',
      'Bobur Aliyev,998 93 000 11 22,,Chess,Radio,',
      ',90 555 55 55,,,,',
      'Dilnoza,12345,,,,',
    ].join('\n')
    const rows = sheetRows(text, catalogue)
    expect(rows.map((r) => r.problem)).toEqual([null, null, 'name', 'phone'])
    expect(rows[0]).toEqual({
      input: {
        full_name: 'Aziza Karimova',
        phone: '+998901234567',
        contact_kind: 'parent',
        student_name: 'Sardor',
        course_id: 2,
        source_id: 10,
        note: 'evenings',
      },
      course: 'ielts',
      source: 'Instagram',
      problem: null,
    })
    // no learner: the enquirer is the learner; unknown course and source stay empty but keep their text
    expect(rows[1].input).toMatchObject({ contact_kind: 'student', student_name: null, course_id: null, source_id: null })
    expect([rows[1].course, rows[1].source]).toEqual(['Chess', 'Radio'])
  })

  it('a sheet of two columns without a header gives names and phones only', () => {
    const rows = sheetRows('Aziza,901234567\nBobur,"93 111 22 33"', catalogue)
    expect(rows.map((r) => r.input)).toEqual([
      { full_name: 'Aziza', phone: '+998901234567', contact_kind: 'student', student_name: null, course_id: null, source_id: null, note: '' },
      { full_name: 'Bobur', phone: '+998931112233', contact_kind: 'student', student_name: null, course_id: null, source_id: null, note: '' },
    ])
  })

  it('the sample sheet is read as three ready rows, the third without a learner', () => {
    const rows = sheetRows(SAMPLE_SHEET, catalogue)
    expect(rows).toHaveLength(3)
    expect(rows.every((r) => r.problem === null)).toBe(true)
    expect(rows[2].input.student_name).toBeNull()
  })
})

describe('the file of a Russian-locale spreadsheet', () => {
  // Windows-1251 puts А…я at 0xC0…0xFF, Ё at 0xA8 and ё at 0xB8
  const encode1251 = (text: string) =>
    Uint8Array.from(text, (ch) => {
      const c = ch.charCodeAt(0)
      return c < 0x80 ? c : c === 0x401 ? 0xa8 : c === 0x451 ? 0xb8 : c - 0x410 + 0xc0
    })
  // saved as semicolon CSV, as such programs do
  const cp1251 = encode1251(
    'ФИО;Телефон;Ученик;Курс;Источник;Комментарий\r\n' +
      'Гульнора Каримова;+998 90 412 37 85;Сардор Каримов;Mathematics;Instagram;Просила вечернюю группу\r\n' +
      'Ильдар Сафин;93 518 44 07;;IELTS Foundation;;Перезвонить после 18:00\r\n',
  )

  it('is read as Windows-1251 and its header row understood', () => {
    const rows = sheetRows(decodeSheet(cp1251), catalogue)
    expect(rows.map((r) => [r.input.full_name, r.input.phone, r.input.student_name, r.input.course_id, r.problem])).toEqual([
      ['Гульнора Каримова', '+998904123785', 'Сардор Каримов', 5, null],
      ['Ильдар Сафин', '+998935184407', null, 2, null],
    ])
    expect(rows[0].input.note).toBe('Просила вечернюю группу')
  })

  it('keeps UTF-8 as UTF-8, with or without its byte-order mark', () => {
    const text = 'ФИО;Телефон\nЛола Азимова;90 123 45 67'
    const utf8 = new TextEncoder().encode(text)
    expect(decodeSheet(utf8)).toBe(text)
    expect(decodeSheet(new Uint8Array([0xef, 0xbb, 0xbf, ...utf8]))).toBe(text)
  })

  it('never imports a name garbled by a bad decode', () => {
    const rows = sheetRows(new TextDecoder().decode(cp1251), catalogue)
    expect(rows.length).toBeGreaterThan(0)
    expect(rows.filter((r) => r.problem === null)).toEqual([])
  })
})
