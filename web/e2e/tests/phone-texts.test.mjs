// Texts a person must be able to read are never cut or covered, in any language: the
// sample accounts on the sign-in page, and on a phone the tab titles, the follow-up rows
// and the notices drawer's header and unread dots.
import { assert, sampleAccount, signInByForm, startSample, test } from '../harness.mjs'

const LANGUAGES = ['uz', 'ru', 'en']
const PHONE = { width: 390, height: 844 }

/** The selector's elements whose text is cut (ellipsis, clipping) in their own box. */
function cutTexts(page, selector) {
  return page.$$eval(selector, (els) =>
    els.filter((e) => e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1).map((e) => e.textContent.trim()),
  )
}

test('texts are never cut: sign-in accounts, phone tabs, follow-up rows and the notices drawer', async ({ page, app, core }) => {
  const faults = []
  const none = (list, what) => list.length && faults.push(`${what}: ${JSON.stringify(list.slice(0, 3))}`)
  const check = (ok, what) => ok || faults.push(what)
  await startSample(core)
  for (const size of [{ width: 1280, height: 860 }, PHONE]) {
    await page.setViewportSize(size)
    for (const lang of LANGUAGES) {
      await page.goto(`${app.url}/sign-in?lang=${lang}`)
      await page.waitForSelector('[data-account] .demo__name')
      none(await cutTexts(page, '[data-account] .demo__name'), `sample account names cut at ${size.width} px (${lang})`)
    }
  }

  const admin = await sampleAccount(core, 'admin')
  await signInByForm(page, app, admin.username, admin.password)
  for (const lang of LANGUAGES) {
    await page.goto(`${app.url}/tasks?lang=${lang}`)
    await page.waitForSelector('[data-task] [data-title]')
    none(await cutTexts(page, '[data-tab-bar] .tabs__title'), `tab titles cut (${lang})`)
    none(await cutTexts(page, '[data-task] [data-title]'), `follow-up titles cut (${lang})`)
    none(await cutTexts(page, '[data-task] .fu-row__sub'), `follow-up leads cut (${lang})`)

    await page.locator('[data-notices-bell]').click()
    await page.waitForSelector('[data-notice][data-unread]')
    const head = await page.evaluate(() => {
      const title = document.querySelector('[role="dialog"] h2')
      const button = document.querySelector('[data-notices-read-all]')
      const r = (e) => e && e.getBoundingClientRect().toJSON()
      return { title: r(title), button: r(button), titleCut: !!title && title.scrollWidth > title.clientWidth + 1 }
    })
    assert(head.title && head.button, `the drawer shows its title and "Mark all read" (${lang})`)
    const overlap = head.title.right > head.button.left && head.title.left < head.button.right &&
      head.title.bottom > head.button.top && head.title.top < head.button.bottom
    check(!overlap && !head.titleCut, `the title and "Mark all read" overlap (${lang}): ${JSON.stringify(head)}`)
    const dots = await page.$$eval('[data-notice][data-unread] .notice__dot', (ds) => ds.map((d) => d.getBoundingClientRect().toJSON()))
    check(dots.length > 0 && dots.every((d) => d.left >= 8 && d.right <= PHONE.width - 8), `unread dots at the sheet's edge (${lang}): ${JSON.stringify(dots.slice(0, 2))}`)
    await page.keyboard.press('Escape')
  }
  assert(faults.length === 0, `texts cut or covered: ${faults.join('; ')}`)
}, { timeout: 120_000 })
