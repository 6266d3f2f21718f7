// On a 390 px phone no screen of the desk is wider than the window, in any language:
// the page never pans sideways and the bottom tab bar stays on screen. One test per
// language, so that side-by-side runners share them: one sign-in and one page load, and
// every screen after it opened inside the program, as its links open them.
import { assert, drawn, openInPage, signInSample, test } from '../harness.mjs'

const PHONE = { width: 390, height: 844 }
const LANGUAGES = ['uz', 'ru', 'en']

/** Every address of the desk: each route once, and each section a screen interprets. The
 *  home comes first (the page load); a live call asks before it is left, so it comes last. */
async function deskPaths(core, tok) {
  const leads = await core.call('leads.list', { limit: 1 }, tok)
  const scripts = await core.call('scripts.list', {}, tok)
  const me = await core.call('auth.me', {}, tok)
  const leadId = leads.items[0].id
  const scriptId = (Array.isArray(scripts) ? scripts : scripts.items)[0].id
  return [
    '/', '/leads', '/pipeline', '/calls', '/inbox', '/tasks',
    '/campaigns/new', '/campaigns/1', '/campaigns', '/automations/new', '/automations/1', '/automations',
    '/library/scripts/new', `/library/scripts/${scriptId}`, '/library', '/library/scripts', '/library/templates',
    '/mentra', `/team/${me.id}`, '/team', '/reports', ...['sources', 'team', 'forecast', 'activity'].map((s) => `/reports/${s}`),
    ...['account', 'workspace', 'pipeline', 'sources', 'courses', 'team', 'channels', 'centre', 'sample'].map((s) => `/settings/${s}`),
    '/no-such-page', `/calls/live/${leadId}`,
  ]
}

async function tooWide(page, where) {
  const m = await page.evaluate(() => {
    const bar = document.querySelector('[data-tab-bar]')?.getBoundingClientRect()
    return { width: document.documentElement.scrollWidth, bar: bar && { left: bar.left, right: bar.right, bottom: bar.bottom } }
  })
  const barOk = m.bar && m.bar.left >= 0 && m.bar.right <= PHONE.width && Math.round(m.bar.bottom) === PHONE.height
  return m.width > PHONE.width || !barOk ? [`${where}: ${m.width} px wide, tab bar ${JSON.stringify(m.bar)}`] : []
}

for (const lang of LANGUAGES) {
  test(`phone: no screen of the desk is wider than the phone, in ${lang}`, async ({ page, app, core }) => {
    await page.setViewportSize(PHONE)
    await signInSample(page, app, core, 'admin')
    const tok = await page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))
    const [home, ...rest] = await deskPaths(core, tok)
    await page.goto(`${app.url}${home}?lang=${lang}`)
    await drawn(page)
    const wide = await tooWide(page, `${home} (${lang})`)
    for (const path of rest) {
      await openInPage(page, path, { lang })
      wide.push(...(await tooWide(page, `${path} (${lang})`)))
    }
    assert(wide.length === 0, `screens wider than the phone: ${wide.join('; ')}`)
  }, { timeout: 240_000 })
}
