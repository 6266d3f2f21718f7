// Importing a small sheet from the Leads screen: the preview reports the row that cannot be
// imported, the core creates the new family and skips the number it already knows.
import { fileURLToPath } from 'node:url'
import { assert, assertEqual, signInSample, test } from '../harness.mjs'

test('leads: importing a small CSV reports the bad row and skips a known number', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  const tok = await page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))
  const known = (await core.call('leads.list', { limit: 1 }, tok)).items[0]
  const digits = known.phone.replace(/\D/g, '').slice(-9)

  const sheet = [
    'ФИО;Телефон;Ученик;Курс;Источник;Комментарий',
    'Zulfiya Ergasheva;"90 777 12 34";Aziz Ergashev;ielts found;Telegram;"Asks about Saturday; mornings"',
    `Known Family;8${digits};;;;`,
    'Bad Number;12 34;;;;',
  ].join('\r\n')

  await page.goto(`${app.url}/leads`)
  await page.waitForSelector('[data-leads] tr[data-row-key]')
  await page.locator('[data-import-open]').click()
  await page.waitForSelector('[data-import-dialog]')
  await page.locator('[data-import-dialog] input[type="file"]').setInputFiles({ name: 'enquiries.csv', mimeType: 'text/csv', buffer: Buffer.from(sheet) })

  await page.waitForSelector('[data-import-preview]')
  assertEqual((await page.locator('[data-import-ready]').textContent()).trim(), '2 leads ready to import', 'ready rows')
  assertEqual((await page.locator('[data-import-left-out]').textContent()).trim(), '1 row left out', 'left-out rows')
  const bad = page.locator('[data-import-preview] tr[data-problem="phone"]')
  assertEqual(await bad.count(), 1, 'one row without a usable phone')
  assert((await bad.textContent()).includes('No usable phone'), 'the bad row says why')
  const first = page.locator('[data-import-preview] tbody tr').first()
  assert((await first.textContent()).includes('+998 90 777 12 34'), 'the phone in its display form')
  assert((await first.textContent()).includes('IELTS Foundation'), 'the course matched by the beginning of its name')

  await page.locator('[data-import-run]').click()
  await page.getByText('1 created, 1 skipped as duplicates').waitFor()
  await page.waitForSelector('[data-import-dialog]', { state: 'detached' })

  const { items } = await core.call('leads.list', { q: 'Zulfiya Ergasheva' }, tok)
  assertEqual(items.length, 1, 'the new family is in the register')
  const { courses, sources } = await core.call('catalog.get', {}, tok)
  assertEqual(items[0].phone, '+998907771234', 'stored phone')
  assertEqual(items[0].student_name, 'Aziz Ergashev', 'learner')
  assertEqual(items[0].course_id, courses.find((c) => c.name === 'IELTS Foundation').id, 'course')
  assertEqual(items[0].source_id, sources.find((s) => s.name === 'Telegram').id, 'source')
  assertEqual(items[0].note, 'Asks about Saturday; mornings', 'the quoted note keeps its semicolon')
  assertEqual((await core.call('leads.list', { q: 'Bad Number' }, tok)).total, 0, 'the bad row was never sent')
  assertEqual((await core.call('leads.list', { q: 'Known Family' }, tok)).total, 0, 'the known number was skipped')
})

test('leads: a Windows-1251 sheet of a Russian-locale spreadsheet imports with its names', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  const tok = await page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))
  await page.goto(`${app.url}/leads`)
  await page.waitForSelector('[data-leads] tr[data-row-key]')
  await page.locator('[data-import-open]').click()
  await page.waitForSelector('[data-import-dialog]')
  const file = fileURLToPath(new URL('../fixtures/leads-cp1251.csv', import.meta.url))
  await page.locator('[data-import-dialog] input[type="file"]').setInputFiles(file)
  await page.waitForSelector('[data-import-preview]')
  assertEqual((await page.locator('[data-import-ready]').textContent()).trim(), '2 leads ready to import', 'ready rows')
  await page.locator('[data-import-run]').click()
  await page.waitForSelector('[data-import-dialog]', { state: 'detached' })
  const { items } = await core.call('leads.list', { q: 'Гульнора Каримова' }, tok)
  assertEqual(items.length, 1, 'the family is stored under its real name')
  assertEqual(items[0].student_name, 'Сардор Каримов', 'learner')
  assertEqual(items[0].note, 'Просила вечернюю группу', 'note')
  assertEqual((await core.call('leads.list', { q: '\uFFFD' }, tok)).total, 0, 'no name from a bad decode')
})
