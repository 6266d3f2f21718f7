// The language and the theme from the address, and every text of the public pages
// in each of the three languages.
import { assert, assertEqual, startSample, test, untranslatedTexts, waitForPath } from '../harness.mjs'

const TITLES = {
  en: 'Sign in with your Orrinvale centre',
  ru: 'Войдите через свой центр Orrinvale',
  uz: 'Orrinvale markazingiz orqali kiring',
}

test('the language from the address applies to this load only', async ({ page, app }) => {
  await page.goto(`${app.url}/welcome?lang=ru`)
  await page.waitForSelector('[data-welcome]')
  assertEqual((await page.locator('h1').innerText()).trim(), TITLES.ru, 'Russian title')
  assertEqual(await page.locator('html').getAttribute('lang'), 'ru', 'document language')
  assertEqual(await page.evaluate(() => localStorage.getItem('orrinvale.language')), '"en"', 'the saved language is untouched')
  await page.goto(`${app.url}/welcome`)
  await page.waitForSelector('[data-welcome]')
  assertEqual((await page.locator('h1').innerText()).trim(), TITLES.en, 'back to the saved language')
})

test('the theme from the address applies before the first paint and is not saved', async ({ page, app }) => {
  await page.goto(`${app.url}/welcome?theme=dark`)
  await page.waitForSelector('[data-welcome]')
  assertEqual(await page.locator('html').getAttribute('data-theme'), 'dark', 'dark theme')
  const canvas = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--c-canvas').trim())
  assertEqual(canvas.toLowerCase(), '#141210', 'dark canvas token')
  assertEqual(await page.evaluate(() => localStorage.getItem('orrinvale.theme')), null, 'nothing saved')
  await page.goto(`${app.url}/welcome`)
  await page.waitForSelector('[data-welcome]')
  assertEqual(await page.locator('html').getAttribute('data-theme'), 'light', 'light again')
})

async function textsIn(page) {
  return page.evaluate(() => document.body.innerText.replace(/\s+/g, ' ').trim())
}

async function switchTo(page, lang) {
  await page.locator(`[lang="${lang}"][aria-pressed]`).first().click()
  await page.waitForFunction((l) => document.documentElement.lang === l, lang)
}

test('the language choice switches every text of the welcome and sign-in pages', async ({ page, app, core }) => {
  await page.goto(`${app.url}/welcome`)
  await page.waitForSelector('[data-welcome]')
  const seen = {}
  for (const lang of ['uz', 'ru', 'en']) {
    await switchTo(page, lang)
    assertEqual((await page.locator('h1').innerText()).trim(), TITLES[lang], `${lang} title`)
    assertEqual(await untranslatedTexts(page), [], `${lang}: texts shown as keys`)
    seen[lang] = await textsIn(page)
  }
  assert(seen.uz !== seen.ru && seen.ru !== seen.en, 'the pages read differently in each language')
  assertEqual(await page.evaluate(() => localStorage.getItem('orrinvale.language')), '"en"', 'the choice is saved')

  await startSample(core)
  await page.goto(`${app.url}/sign-in`)
  await page.waitForSelector('[data-sample-accounts]')
  for (const lang of ['ru', 'uz', 'en']) {
    await switchTo(page, lang)
    assertEqual(await untranslatedTexts(page), [], `${lang} sign-in: texts shown as keys`)
  }
  await switchTo(page, 'ru')
  await page.reload()
  await page.waitForSelector('[data-sign-in]')
  assertEqual(await page.locator('html').getAttribute('lang'), 'ru', 'the chosen language survives a reload')
  await waitForPath(page, '/sign-in')
})
