// Leadership's Team screen and the report cards against the sample: the period in the
// address, an agent sent to their own card, a card's grade and calling-hours chart, and
// both screens in Uzbek and Russian.
import { englishLeftIn } from '../bundleTexts.mjs'
import { assert, assertEqual, signInSample, test, untranslatedTexts, waitForPath } from '../harness.mjs'

const tokenOf = (page) => page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))
test('leadership reads the team for a period kept in the address', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  const token = await tokenOf(page)
  await page.goto(`${app.url}/team?days=14`)
  await page.waitForSelector('[data-team] [data-member-card]')
  const period = page.locator('[data-period]')
  assertEqual(await period.getByRole('radio', { checked: true }).innerText(), '30 days', 'an unknown period reads as 30 days')

  const report = await core.call('ai.team', { days: 30 }, token)
  const cards = await page.locator('[data-member-card]').evaluateAll((els) => els.map((e) => Number(e.getAttribute('data-member-card'))))
  const ranked = [...report.agents].sort((a, b) => a.rank - b.rank || b.score - a.score).map((a) => a.user.id)
  assertEqual(cards, ranked, 'one card per agent of the report, best first')
  assert((await page.locator('[data-team-score]').innerText()).startsWith(String(report.team_score)), 'the staff score')
  assertEqual(
    await page.locator('[data-team-summary] .ui-grade').getAttribute('aria-label'),
    `Grade ${report.team_grade}`,
    'the staff grade badge',
  )
  assert(await page.locator('[data-team-compare] [data-rubric-table] tbody tr').count() > 0, 'the rubric table has rows')

  const asked = []
  page.on('request', (r) => {
    const body = r.postData() ?? ''
    if (r.url().endsWith('/call') && body.includes('"ai.team"')) asked.push(JSON.parse(body).args)
  })
  await period.getByRole('radio', { name: '7 days' }).click()
  await waitForPath(page, '/team?days=7')
  await page.waitForFunction(() => !document.querySelector('[data-team] .is-dimmed'))
  assert(asked.some((a) => a.days === 7), 'the 7-day report was asked')
  assertEqual(await page.locator('[data-team-summary] .ai-panel__title').innerText(), 'The last 7 days', 'the summary names the period')
  // a card keeps the period; its back link takes it home again
  const first = page.locator('[data-member-card]').first()
  assert((await first.getAttribute('href')).endsWith('?days=7'), 'the card link keeps the period')
  await period.getByRole('radio', { name: '30 days' }).click()
  await waitForPath(page, '/team')
  assertEqual(new URL(page.url()).search, '', 'the default period leaves the address clean')
})

test('an agent opening the team or someone else lands on their own card', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'agent')
  const token = await tokenOf(page)
  const me = await core.call('auth.me', {}, token)
  await page.goto(`${app.url}/team`)
  await waitForPath(page, `/team/${me.id}`)
  await page.waitForSelector('[data-member-head]')
  assertEqual((await page.locator('h1').innerText()).trim(), 'My coach', 'the agent reads their own card')
  assertEqual(await page.locator('[data-team-member] .ui-pagehead a').count(), 0, 'no back link to the team')

  const { users } = await core.call('catalog.get', {}, token)
  const someone = users.find((u) => u.role === 'agent' && u.id !== me.id)
  assert(someone, 'the sample has another agent')
  await page.goto(`${app.url}/team/${someone.id}?days=7`)
  await waitForPath(page, `/team/${me.id}`)
})

test('a report card shows its grade, rank and calling hours', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  const token = await tokenOf(page)
  const team = await core.call('ai.team', { days: 30 }, token)
  const agent = team.agents[0]
  const card = await core.call('ai.agent', { user_id: agent.user.id, days: 30 }, token)
  await page.goto(`${app.url}/team`)
  await page.locator(`[data-member-card="${agent.user.id}"]`).click()
  await waitForPath(page, `/team/${agent.user.id}`)
  await page.waitForSelector('[data-member-head]')

  assertEqual((await page.locator('h1').innerText()).trim(), card.user.full_name, 'the card names the person')
  assertEqual(await page.locator('[data-member-grade]').getAttribute('aria-label'), `Grade ${card.grade}`, 'the grade badge says the grade')
  const box = await page.locator('[data-member-grade] .ui-grade-box').boundingBox()
  assertEqual(Math.round(box.width), 72, 'the card grade badge is the extra-large size')
  assert((await page.locator('[data-member-head]').innerText()).includes(`Rank ${card.rank} of`), 'the rank line')

  const inHours = card.hours.slice(9, 21).reduce((s, n) => s + n, 0)
  const hours = page.locator('[data-member-hours]')
  if (inHours > 0) {
    await hours.locator('canvas').waitFor()
    assertEqual(await hours.getByText('No calls in this period').count(), 0, 'the hours chart is drawn')
  } else {
    await hours.getByText('No calls in this period').waitFor()
  }
  assertEqual((await page.locator('[data-member-kpis] .ui-kpi').count()), 10, 'ten figure tiles')

  // a call of the lists opens its brief, one at a time
  const rows = page.locator('[data-call-list="good"] [data-call-toggle]')
  if ((await rows.count()) > 1) {
    await rows.nth(0).click()
    await page.locator('[data-call-list="good"] [data-call-brief]').waitFor()
    await rows.nth(1).click()
    assertEqual(await page.locator('[data-call-list="good"] [data-call-brief]').count(), 1, 'one brief open per list')
    assertEqual(await rows.nth(1).innerText(), 'Hide the review', 'the toggle of the open call')
  }

  // the back link keeps leadership on the team
  await page.locator('[data-team-member] .ui-pagehead a').first().click()
  await waitForPath(page, '/team')
})

test('the team screens read in Uzbek and Russian', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  const token = await tokenOf(page)
  const team = await core.call('ai.team', { days: 30 }, token)
  const id = team.agents[0].user.id
  for (const lang of ['uz', 'ru']) {
    await page.goto(`${app.url}/team?lang=${lang}`)
    await page.waitForSelector('[data-team] [data-member-card]')
    await page.waitForFunction((l) => document.documentElement.lang === l, lang)
    assertEqual(await untranslatedTexts(page), [], `${lang}: Team shows no keys`)
    assertEqual(await englishLeftIn(page, lang, ['team', 'common', 'mentra']), [], `${lang}: Team shows no English texts`)
    await page.goto(`${app.url}/team/${id}?lang=${lang}`)
    await page.waitForSelector('[data-member-head]')
    await page.locator('[data-call-toggle]').first().click().catch(() => {})
    assertEqual(await untranslatedTexts(page), [], `${lang}: the card shows no keys`)
    assertEqual(await englishLeftIn(page, lang, ['team', 'common', 'mentra']), [], `${lang}: the card shows no English texts`)
  }
})
