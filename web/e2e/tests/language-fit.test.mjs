// Russian and Uzbek words are longer than English ones: on the desk's screens, at the
// desktop's and the phone's width, no text is wider than its box unless the box ends it
// with an ellipsis. One test per language (side-by-side runners share them), one core for
// both roles, and one page load per size: the screens after it open inside the program.
import { PHONE, assert, drawn, openInPage, sampleAccount, signInByForm, startSample, test } from '../harness.mjs'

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

for (const lang of LANGUAGES) {
  test(`languages: no label is cut on the screens, in ${lang}, on the desktop and the phone`, async ({ page, app, core }) => {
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
        // one page load per size; the screens after it open inside the program
        await page.goto(`${app.url}/?lang=${lang}`)
        await drawn(page)
        for (const path of paths) {
          await openInPage(page, path, { lang })
          for (const c of await page.evaluate(cutTexts)) cut.push(`${role} ${path} ${lang} ${size.width}: ${c}`)
        }
      }
    }
    assert(cut.length === 0, `texts cut without an ellipsis:\n  ${[...new Set(cut)].join('\n  ')}`)
  }, { timeout: 300_000 })
}
