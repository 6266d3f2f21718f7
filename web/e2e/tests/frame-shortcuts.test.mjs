// "Keyboard shortcuts" in the account menu, and "?", open a sheet listing the frame's
// shortcuts with their key labels, in each of the three languages.
import { assert, assertEqual, signInSample, test, untranslatedTexts } from '../harness.mjs'

const MENU = { uz: 'Tezkor tugmalar', ru: 'Горячие клавиши', en: 'Keyboard shortcuts' }
const GO_TO_LEADS = { uz: 'Lidlar sahifasiga o‘tish', ru: 'Перейти: Лиды', en: 'Go to Leads' }

const rows = (page) =>
  page.locator('[data-shortcuts] [data-shortcut]').evaluateAll((rs) =>
    rs.map((r) => [r.getAttribute('data-shortcut'), r.querySelector('.keys__label').textContent.trim(), [...r.querySelectorAll('kbd')].map((k) => k.textContent.trim()).join(' ')]),
  )

test('the account menu’s "Keyboard shortcuts" lists the shortcuts with their keys', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  for (const lang of ['uz', 'ru', 'en']) {
    await page.goto(`${app.url}/leads?lang=${lang}`)
    await page.waitForSelector('[data-page-frame] > *')
    await page.locator('[data-account-menu]').click()
    await page.getByRole('menuitem', { name: MENU[lang] }).click()
    await page.locator('[data-shortcuts]').waitFor()
    const listed = await rows(page)
    const combos = listed.map((r) => r[0])
    for (const c of ['mod+k', '/', '[', '?', 'g l', 'g p']) assert(combos.includes(c), `${c} is listed (${lang}): ${combos.join(', ')}`)
    assertEqual(listed.find((r) => r[0] === 'g l').slice(1), [GO_TO_LEADS[lang], 'G L'], `the chord to Leads (${lang})`)
    assertEqual(listed.find((r) => r[0] === 'mod+k')[2], 'Ctrl K', `the palette's keys (${lang})`)
    assertEqual(await untranslatedTexts(page), [], `untranslated texts (${lang})`)
    await page.keyboard.press('Escape')
    await page.locator('[data-shortcuts]').waitFor({ state: 'detached' })
  }
  // "?" opens the same sheet
  await page.locator('[data-page-frame] h1').first().click()
  await page.keyboard.press('Shift+Slash')
  await page.locator('[data-shortcuts]').waitFor()
})
