// Russian and Uzbek words are longer than English ones: on the desk's screens, at the
// desktop's and the phone's width, no text is wider than its box unless the box ends it
// with an ellipsis. One core and one signed-in page for the whole walk.
import { PHONE, assert, sampleAccount, signInByForm, startSample, test } from '../harness.mjs'

const SIZES = [{ width: 1440, height: 900 }, PHONE]
const LANGUAGES = ['ru', 'uz']

/** The screens each role opens; the leadership's and the manager's home differ. A live call
 *  asks before it is left, so it comes last. */
async function walks(core, tok) {
  const lead = (await core.call('leads.list', { limit: 1 }, tok)).items[0]
  const me = await core.call('auth.me', {}, tok)
  return {
    admin: [
      '/', '/leads', '/pipeline', '/calls', '/calls/history', `/inbox?with=${lead.id}`, '/tasks',
      '/campaigns', '/campaigns/new', '/automations', '/automations/1', '/library', '/mentra', '/team', `/team/${me.id}`,
      '/reports', '/reports/forecast', `/leads?lead=${lead.id}`, '/settings/account', '/settings/team', `/calls/live/${lead.id}`,
    ],
    agent: ['/', '/calls', '/tasks', `/calls/live/${lead.id}`],
  }
}

/** Texts whose box is narrower than they are, without an ellipsis to say so. */
function cutTexts() {
  const boxOf = (node) => {
    let el = node.parentElement
    while (el && getComputedStyle(el).display.startsWith('inline') && !getComputedStyle(el).display.includes('-')) el = el.parentElement
    return el
  }
  const boxes = new Set()
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT)
  for (let n = walker.nextNode(); n; n = walker.nextNode()) if ((n.textContent ?? '').trim()) boxes.add(boxOf(n))
  const out = []
  for (const el of boxes) {
    if (!el || el.clientWidth <= 1 || el.closest('[aria-hidden="true"], svg, script, style')) continue
    const cs = getComputedStyle(el)
    if (['auto', 'scroll'].includes(cs.overflowX) || cs.textOverflow === 'ellipsis') continue
    if (el.scrollWidth <= el.clientWidth + 1) continue
    // a box of its own width that the screen scrolls (a wide table in its scroller) is not cut
    const scroller = el.parentElement?.closest('*')
    if (scroller && ['auto', 'scroll'].includes(getComputedStyle(scroller).overflowX) && cs.overflowX === 'visible') continue
    out.push(`"${el.textContent.trim().slice(0, 40)}" (${el.scrollWidth} > ${el.clientWidth} px, <${el.tagName.toLowerCase()} class="${el.className}">)`)
  }
  return out
}

/** The screen drawn: its placeholders gone and its fonts loaded (widths depend on them). */
async function settle(page) {
  await page.waitForSelector('[data-page-frame] > *')
  await page.waitForFunction(() => !document.querySelector('[data-page-frame] .ui-skeleton'), null, { timeout: 5000 }).catch(() => {})
  await page.evaluate(() => document.fonts.ready.then(() => undefined))
}

test('languages: no label is cut on the screens, in Russian and Uzbek, on the desktop and the phone', async ({ page, app, core }) => {
  await startSample(core)
  const cut = []
  for (const role of ['admin', 'agent']) {
    const account = await sampleAccount(core, role)
    await page.evaluate(() => localStorage.clear()).catch(() => {})
    await signInByForm(page, app, account.username, account.password)
    const tok = await page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))
    const paths = (await walks(core, tok))[role]
    for (const size of SIZES) {
      await page.setViewportSize(size)
      for (const lang of LANGUAGES) {
        // one page load per language; the screens after it open inside the program
        await page.goto(`${app.url}/?lang=${lang}`)
        for (const path of paths) {
          await page.evaluate((to) => {
            history.pushState(null, '', to)
            dispatchEvent(new PopStateEvent('popstate', { state: null }))
          }, path)
          await page.waitForFunction((to) => location.pathname === new URL(to, location.href).pathname, path, { timeout: 10_000 }).catch(async () => {
            throw new Error(`${path} opened ${await page.evaluate(() => location.href)}`)
          })
          await settle(page)
          for (const c of await page.evaluate(cutTexts)) cut.push(`${role} ${path} ${lang} ${size.width}: ${c}`)
        }
      }
    }
  }
  assert(cut.length === 0, `texts cut without an ellipsis:\n  ${[...new Set(cut)].join('\n  ')}`)
}, { timeout: 600_000 })
