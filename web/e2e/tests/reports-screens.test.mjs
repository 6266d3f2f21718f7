// Leadership's Overview and the five Reports sections on the sample: their charts, a CSV
// of each with its name, the period in the address, an unknown section showing the
// funnel, and every screen in Uzbek and Russian.
import { assert, assertEqual, openInPage, signInSample, test, untranslatedTexts, waitForPath } from '../harness.mjs'

/** Clicks and waits for the browser's download; answers its file name and text. */
async function downloadOf(page, click) {
  const [download] = await Promise.all([page.waitForEvent('download'), click()])
  const stream = await download.createReadStream()
  const chunks = []
  for await (const c of stream) chunks.push(c)
  return { name: download.suggestedFilename(), text: Buffer.concat(chunks).toString('utf8') }
}

async function chartCsv(page, card) {
  await card.getByRole('button', { name: 'Chart actions' }).click()
  return downloadOf(page, () => page.getByRole('menuitem', { name: 'Download CSV' }).click())
}

const canvasIn = (card) => card.locator('canvas').first().waitFor()

test("leadership's Overview shows its figures and charts; days=14 reads as 30", async ({ page, app, core, consoleErrors }) => {
  await signInSample(page, app, core, 'admin')
  const overview = page.locator('[data-admin-overview]')
  await overview.waitFor()
  await canvasIn(page.locator('[data-overview-chart]'))
  await page.locator('[data-overview-team] [data-team-row]').first().waitFor()
  await page.locator('[data-overview-sources] [data-source-row]').first().waitFor()
  await page.locator('[data-overview-funnel] .ov__step').first().waitFor()
  assertEqual(await untranslatedTexts(page), [], 'the overview is translated')

  await page.goto(`${app.url}/?days=14`)
  await canvasIn(page.locator('[data-overview-chart]'))
  assertEqual(await page.locator('[data-period] [aria-checked="true"], [data-period] [data-state="checked"]').first().textContent(), '30 days', '14 shows the 30-day period')
  await page.locator('[data-period]').getByRole('radio', { name: '7 days' }).click()
  await waitForPath(page, '/?days=7')

  for (const lang of ['uz', 'ru']) {
    await page.goto(`${app.url}/?lang=${lang}`)
    await canvasIn(page.locator('[data-overview-chart]'))
    await page.locator('[data-overview-team] [data-team-row]').first().waitFor()
    assertEqual(await untranslatedTexts(page), [], `the overview in ${lang}`)
  }
  assertEqual(consoleErrors, [], 'no page errors')
})

test('each Reports section shows its charts and downloads its CSV by name', async ({ page, app, core, consoleErrors }) => {
  await signInSample(page, app, core, 'admin')

  await page.goto(`${app.url}/reports/nonsense?days=90`)
  await page.locator('[data-section-funnel] [data-funnel-stage]').first().waitFor()
  let file = await chartCsv(page, page.locator('[data-funnel-card]'))
  assertEqual(file.name, 'funnel.csv', 'the funnel’s file')
  assert(file.text.includes('Stage,Reached,"From the step before, %",There now,Average days in the stage'), 'the funnel’s columns')
  await canvasIn(page.locator('[data-lost-card]'))
  assertEqual((await chartCsv(page, page.locator('[data-lost-card]'))).name, 'lost-reasons.csv', 'lost reasons')

  // a tab keeps the period
  await page.locator('.ui-pagehead-tabs').getByRole('link', { name: 'Sources' }).click()
  await waitForPath(page, '/reports/sources?days=90')
  await canvasIn(page.locator('[data-sources-chart]'))
  assertEqual((await chartCsv(page, page.locator('[data-sources-chart]'))).name, 'leads-by-source.csv', 'sources chart')
  await page.locator('[data-sources-table] tbody tr').first().waitFor()
  await page.locator('[data-courses-chart] [data-donut] canvas').waitFor()
  assertEqual((await chartCsv(page, page.locator('[data-courses-chart]'))).name, 'courses.csv', 'courses')

  await page.goto(`${app.url}/reports/team`)
  await page.locator('[data-team-table] tbody tr').first().waitFor()
  await canvasIn(page.locator('[data-team-chart]'))
  file = await chartCsv(page, page.locator('[data-team-chart]'))
  assertEqual([file.name, file.text.split(/\r\n/)[0].replace(/^\ufeff/, '')], ['team.csv', 'Person,Enrolled,Calls,Conversion,Score'], 'team')

  await page.goto(`${app.url}/reports/forecast`)
  await page.locator('[data-forecast-stages] [data-forecast-stage]').first().waitFor()

  await page.goto(`${app.url}/reports/activity`)
  await canvasIn(page.locator('[data-activity-calls]'))
  await canvasIn(page.locator('[data-activity-leads]'))
  await page.locator('[data-heatmap] [data-cell]').first().waitFor()
  await page.locator('[data-best-sentence]', { hasText: /^Families pick up most on [A-Z][a-z]+day at \d\d:00: \d+% of calls are answered$/ }).waitFor()
  assertEqual((await chartCsv(page, page.locator('[data-activity-calls]'))).name, 'calls-and-messages.csv', 'calls and messages')
  assertEqual((await chartCsv(page, page.locator('[data-activity-leads]'))).name, 'leads-and-enrolments.csv', 'leads and enrolments')
  assertEqual(consoleErrors, [], 'no page errors')
}, { timeout: 90_000 })

test('every Reports section is translated in Uzbek and Russian', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  const ready = {
    funnel: '[data-funnel-stage]',
    sources: '[data-sources-table] tbody tr',
    team: '[data-team-table] tbody tr',
    forecast: '[data-forecast-stage]',
    activity: '[data-heatmap] [data-cell]',
  }
  for (const lang of ['uz', 'ru']) {
    // one page load per language; the other sections open inside the program
    let loaded = false
    for (const [section, selector] of Object.entries(ready)) {
      if (loaded) await openInPage(page, `/reports/${section}`, { lang })
      else await page.goto(`${app.url}/reports/${section}?lang=${lang}`)
      loaded = true
      await page.locator(selector).first().waitFor()
      assertEqual(await untranslatedTexts(page), [], `${section} in ${lang}`)
    }
  }
}, { timeout: 90_000 })
