// The frame's navigation for an admissions manager of the sample centre: the order of the
// entries, the entry each address highlights, the document title, the "g" chords, and the
// palette finding a lead by part of its phone and opening it, the scroll memory, and the
// frame's texts in Uzbek and Russian.
import { assert, assertEqual, signInSample, test, untranslatedTexts, waitForPath } from '../harness.mjs'

async function session(page, core) {
  const token = await page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))
  const me = await core.call('auth.me', {}, token)
  const settings = await core.call('settings.get', {}, token)
  return { token, me, centre: settings.centre_name }
}

const current = (page) => page.$$eval('[aria-current="page"][data-nav]', (els) => els.map((e) => e.getAttribute('data-nav')))

test('the navigation lists every entry in order and highlights the one for each address', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'agent')
  const { me } = await session(page, core)

  // the navigation comes just after the page
  await page.waitForSelector('[data-nav-group]')
  const groups = await page.$$eval('[data-nav-group]', (gs) =>
    gs.map((g) => [g.getAttribute('data-nav-group'), [...g.querySelectorAll('[data-nav]')].map((a) => a.getAttribute('data-nav'))]),
  )
  assertEqual(
    groups,
    [
      ['main', ['home', 'leads', 'pipeline', 'calls', 'inbox', 'tasks']],
      ['reach', ['campaigns', 'automations', 'library']],
      ['insight', ['mentra', 'team', 'reports']],
    ],
    'groups and entries',
  )
  assertEqual(await page.locator('[data-nav="home"]').innerText(), 'Today', 'an agent’s home entry')
  assertEqual(await page.locator('[data-nav="team"]').innerText(), 'My coach', 'an agent’s team entry')
  assertEqual(await page.locator('[data-nav="team"]').getAttribute('href'), `/team/${me.id}`, 'the coach entry leads to the agent’s own page')

  const cases = [
    ['/', ['home']],
    ['/leads', ['leads']],
    ['/calls/live/7', ['calls']],
    ['/library/scripts/new', ['library']],
    [`/team/${me.id}`, ['team']],
    ['/settings/stages', ['settings']],
    ['/nowhere', []],
  ]
  for (const [address, want] of cases) {
    await page.goto(`${app.url}${address}`)
    await page.waitForSelector('[data-page-frame]')
    // the navigation comes just after the page
    await page.waitForSelector('[data-nav]')
    assertEqual(await current(page), want, `current entry at ${address}`)
  }

  // the entries are links: choosing one moves there and moves the highlight with it
  await page.locator('[data-nav="pipeline"]').click()
  await waitForPath(page, '/pipeline')
  assertEqual(await current(page), ['pipeline'], 'after choosing Pipeline')
  // "g" then a letter jumps to an entry
  await page.locator('#content').focus()
  await page.keyboard.press('g')
  await page.keyboard.press('f')
  await waitForPath(page, '/tasks')
  assertEqual(await current(page), ['tasks'], 'after g f')
})

test('the document title names the page and the centre, and comes back after signing out', async ({ page, app, core }) => {
  await page.goto(app.url)
  const before = await page.title()
  await signInSample(page, app, core, 'agent')
  const { centre } = await session(page, core)
  assert(centre, 'the sample centre has a name')
  assertEqual(await page.title(), `Today · ${centre} · OrrinVale CRM`, 'title at the start page')
  await page.locator('[data-nav="leads"]').click()
  await waitForPath(page, '/leads')
  await page.waitForFunction((want) => document.title === want, `Leads · ${centre} · OrrinVale CRM`)
  const crumbs = await page.locator('[data-breadcrumbs] li').allInnerTexts()
  assertEqual(crumbs.map((c) => c.trim()), ['Leads'], 'the breadcrumb trail')

  await page.locator('[data-account-menu]').click()
  await page.getByRole('menuitem', { name: 'Log out' }).click()
  await waitForPath(page, '/sign-in')
  assertEqual(await page.title(), before, 'the title before the frame')
})

test('the palette finds a lead by part of its phone and opens it over the page', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'agent')
  const { token } = await session(page, core)
  const { items } = await core.call('leads.list', { limit: 300, sort: '-updated_at' }, token)
  const lead = items.find((l) => /^\+998\d{9}$/.test(l.phone ?? ''))
  assert(lead, 'a recently changed lead with a phone')
  const part = lead.phone.slice(-7) // the subscriber's number without the operator code

  await page.goto(`${app.url}/pipeline`)
  await page.waitForSelector('[data-page-frame]')
  // "/" in a text field just types; mod+k opens the palette from anywhere and toggles it
  const field = page.locator('[data-page-frame] input[type="text"], [data-page-frame] input[type="search"], [data-page-frame] input:not([type])').first()
  if (await field.count()) {
    await field.focus()
    await page.keyboard.type('/')
    assertEqual(await field.inputValue(), '/', 'the slash went into the field')
    assertEqual(await page.locator('[data-palette]').count(), 0, 'no palette from "/" while typing')
    await field.fill('')
  }
  await page.keyboard.press('Control+k')
  await page.waitForSelector('[data-palette]')
  await page.keyboard.press('Control+k')
  await page.waitForSelector('[data-palette]', { state: 'detached' })
  await page.locator('#content').focus()
  await page.keyboard.press('/')
  await page.waitForSelector('[data-palette]')
  const rowsBefore = await page.$$eval('[data-command]', (rs) => rs.map((r) => r.getAttribute('data-command')))
  assert(rowsBefore.length === 14 && rowsBefore[0] === 'action:new-lead', `empty field: ${rowsBefore.join(', ')}`)
  assert(!rowsBefore.some((id) => id.startsWith('lead:')), 'no lead before typing')

  await page.keyboard.type(part)
  await page.waitForSelector(`[data-command="lead:${lead.id}"]`)
  const ids = await page.$$eval('[data-command]', (rs) => rs.map((r) => r.getAttribute('data-command')))
  assert(ids.every((id) => id.startsWith('lead:')), `only leads match a phone: ${ids.join(', ')}`)
  await page.locator(`[data-command="lead:${lead.id}"]`).hover()
  await page.keyboard.press('Enter')

  await waitForPath(page, `/pipeline?lead=${lead.id}`)
  await page.waitForSelector('[data-palette]', { state: 'detached' })
  await page.waitForSelector('[data-lead-drawer]')
  assertEqual(await current(page), ['pipeline'], 'the page under the drawer stays current')
})

test('going back returns to the earlier scroll position; a new page starts at the top', async ({ page, app, core }) => {
  await page.setViewportSize({ width: 1280, height: 520 })
  await signInSample(page, app, core, 'agent')
  await page.goto(`${app.url}/leads`)
  await page.waitForSelector('[data-page-frame]')
  await page.waitForFunction(() => {
    const c = document.getElementById('content')
    return c && c.scrollHeight - c.clientHeight >= 120
  })
  const top = await page.$eval('#content', (c) => (c.scrollTop = Math.min(300, c.scrollHeight - c.clientHeight)))
  await page.locator('[data-nav="pipeline"]').click()
  await waitForPath(page, '/pipeline')
  assertEqual(await page.$eval('#content', (c) => c.scrollTop), 0, 'the new page starts at the top')
  await page.goBack()
  await waitForPath(page, '/leads')
  await page.waitForFunction((want) => document.getElementById('content')?.scrollTop === want, top)
})

test('the frame, its palette, menus and notices are translated in Uzbek and Russian', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'agent')
  for (const lang of ['uz', 'ru']) {
    await page.goto(`${app.url}/leads?lang=${lang}`)
    await page.waitForSelector('[data-page-frame]')
    await page.waitForFunction((l) => document.documentElement.lang === l, lang)
    const seen = [...(await untranslatedTexts(page))]
    await page.keyboard.press('Control+k')
    await page.waitForSelector('[data-palette]')
    seen.push(...(await untranslatedTexts(page)))
    await page.keyboard.press('Escape')
    await page.locator('[data-account-menu]').click()
    await page.getByRole('menu').waitFor()
    seen.push(...(await untranslatedTexts(page)))
    await page.keyboard.press('Escape')
    await page.locator('[data-notices-bell]').click()
    await page.waitForSelector('[data-notices] [data-notice]')
    seen.push(...(await untranslatedTexts(page)))
    await page.keyboard.press('Escape')
    assertEqual(seen, [], `texts left as keys in ${lang}`)
    assert((await page.locator('[data-nav="leads"]').innerText()) !== 'Leads', `the Leads entry is translated in ${lang}`)
  }
})
