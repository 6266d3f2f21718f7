// With the keyboard alone: signing in and moving between screens leave the focus in the new
// screen; every dialog and drawer gives the focus back to what opened it; a toast is spoken
// by a live region that an open dialog does not hide, F6 reaches it, and it stays while it
// holds the focus.
import { assert, assertEqual, sampleAccount, startSample, test, waitForPath } from '../harness.mjs'

const OPEN = '[role="dialog"][data-state="open"]'

/** What holds the focus, told by its marker attributes. */
function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement
    if (!el || el === document.body) return 'body'
    const marks = [...el.attributes].filter((a) => a.name.startsWith('data-') && !a.name.startsWith('data-v-') && a.name !== 'data-state')
    return `${el.tagName.toLowerCase()}${marks.map((a) => `[${a.name}${a.value ? `="${a.value}"` : ''}]`).join('')}`
  })
}

const inScreen = (page) => page.evaluate(() => !!document.activeElement?.closest('main') && !document.activeElement?.closest('[role="dialog"]'))

/** Waits, within a bound, until the focus is in the screen's main region. */
async function focusInScreen(page, what) {
  await page.waitForFunction(() => !!document.activeElement?.closest('main'), null, { timeout: 10_000 }).catch(() => {})
  assert(await inScreen(page), `${what}: the focus is in the screen, not on ${await focused(page)}`)
}

/** Waits until every overlay has gone, after its closing animation, and the focus has settled outside. */
async function closed(page) {
  await page.waitForFunction(() => !document.querySelector('[role="dialog"]'), null, { timeout: 10_000 })
  await page.waitForFunction(() => document.activeElement && document.activeElement !== document.body, null, { timeout: 5000 }).catch(() => {})
}

/** Opens an overlay from the focused element with `key`, closes it with Escape, and checks where the focus went. */
async function roundTrip(page, opener, key, overlay, what) {
  await page.locator(opener).first().focus()
  const before = await focused(page)
  await page.keyboard.press(key)
  await page.locator(overlay).first().waitFor({ timeout: 10_000 })
  await page.waitForFunction((sel) => !!document.activeElement?.closest(sel), OPEN, { timeout: 10_000 })
  await page.keyboard.press('Escape')
  await closed(page)
  assertEqual(await focused(page), before, `${what}: the focus is back on its opener`)
}

async function signInByKeyboard(page, app, core, role) {
  await startSample(core)
  const account = await sampleAccount(core, role)
  await page.goto(`${app.url}/sign-in`)
  await page.locator('input[data-field="username"]').waitFor()
  await page.waitForFunction(() => document.activeElement?.matches('input[data-field="username"]'), null, { timeout: 10_000 })
  await page.keyboard.type(account.username)
  await page.keyboard.press('Tab')
  await page.keyboard.type(account.password)
  await page.keyboard.press('Enter')
  await page.waitForSelector('[data-page-frame]')
  return account
}

test('a11y keyboard: the focus lands in each new screen and comes back from every dialog and drawer', async ({ page, app, core }) => {
  await page.setViewportSize({ width: 1440, height: 900 })
  await signInByKeyboard(page, app, core, 'admin')
  await focusInScreen(page, 'after signing in')

  // moving between screens by the "g" chords and by the palette
  await page.keyboard.press('g')
  await page.keyboard.press('l')
  await waitForPath(page, '/leads')
  await page.waitForSelector('tr[data-row-key]')
  await focusInScreen(page, 'after g l')

  await roundTrip(page, '[data-new-lead]', 'Enter', '[data-new-lead-dialog]', 'new lead from the top bar')
  await roundTrip(page, '[data-leads-new]', 'Enter', '[data-new-lead-dialog]', 'new lead from the register')
  await roundTrip(page, 'tr[data-row-key]', 'Enter', '[data-lead-panel]', 'a lead from its row')
  await roundTrip(page, '[data-notices-bell]', 'Enter', OPEN, 'the notifications')
  await roundTrip(page, '[data-nav-search]', 'Enter', '[data-palette]', 'the palette')
  await roundTrip(page, '[data-notices-bell]', '?', '[data-shortcuts]', 'the keyboard shortcuts')

  // a lead created from the top bar opens in the drawer; closing it goes back to "New lead"
  await page.locator('[data-new-lead]').focus()
  await page.keyboard.press('Enter')
  const dialog = page.locator('[data-new-lead-dialog]')
  await dialog.waitFor()
  await page.keyboard.type('Malika Keyboard')
  await dialog.locator('input[data-field="phone"]').focus()
  await page.keyboard.type('90 765 43 22')
  await page.locator('[data-create-lead]').focus()
  await page.keyboard.press('Enter')
  await page.waitForSelector('[data-lead-panel] [data-lead-name]')
  await page.waitForFunction((sel) => !!document.activeElement?.closest(sel), OPEN, { timeout: 10_000 })
  await page.keyboard.press('Escape')
  await closed(page)
  assertEqual(await focused(page), 'button[data-new-lead]', 'the created lead’s drawer gives the focus back to "New lead"')

  await page.locator('[data-nav-search]').focus()
  await page.keyboard.press('Enter')
  await page.locator('[data-palette]').waitFor()
  await page.keyboard.type('Pipeline')
  await page.keyboard.press('Enter')
  await waitForPath(page, '/pipeline')
  await closed(page)
  await focusInScreen(page, 'after the palette went to Pipeline')
}, { timeout: 120_000 })

test('a11y keyboard: a toast speaks from a live region outside the dialog, F6 reaches it and it stays while focused', async ({ page, app, core }) => {
  await page.setViewportSize({ width: 1440, height: 900 })
  await signInByKeyboard(page, app, core, 'admin')
  await focusInScreen(page, 'after signing in')
  const token = await page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))

  // the region is there before any toast, outside the page's root
  const region = await page.evaluate(() => {
    const r = document.querySelector('[data-toast-live]')
    return r && { live: r.getAttribute('aria-live'), outsideApp: !r.closest('#app'), empty: !r.querySelector('[data-toast]') }
  })
  assertEqual(region, { live: 'polite', outsideApp: true, empty: true }, 'the live region waits, empty, outside #app')
  await page.evaluate(() => {
    window.__regionAtStart = document.querySelector('[data-toast-live]')
  })

  // with the new-lead dialog open a new enquiry arrives: its toast is in that same region, not hidden
  await page.locator('[data-new-lead]').focus()
  await page.keyboard.press('Enter')
  await page.locator('[data-new-lead-dialog]').waitFor()
  await core.call('demo.pulse', { kind: 'lead' }, token)
  const toast = page.locator('[data-toast]').last()
  await toast.waitFor({ timeout: 15_000 })
  const seen = await page.evaluate(() => {
    const t = [...document.querySelectorAll('[data-toast]')].at(-1)
    const region = t.closest('[aria-live]')
    let hidden = false
    for (let el = t; el; el = el.parentElement) if (el.getAttribute('aria-hidden') === 'true' || el.inert) hidden = true
    return { sameRegion: region === window.__regionAtStart, live: region?.getAttribute('aria-live'), hidden, dialogOpen: !!document.querySelector('[role="dialog"][data-state="open"]') }
  })
  assertEqual(seen, { sameRegion: true, live: 'polite', hidden: false, dialogOpen: true }, 'the toast is announced from the region, under an open dialog')
  await page.keyboard.press('Escape')
  await closed(page)
  const opener = await focused(page)

  // F6 takes the keyboard to the newest toast; it is listed among the shortcuts
  await page.keyboard.press('F6')
  const id = await toast.getAttribute('data-toast')
  assertEqual(await focused(page), `div[data-toast="${id}"]`, 'F6 focuses the newest toast')

  // held by the focus well past its five seconds (the page's clock runs ahead)
  await page.clock.install()
  await page.clock.fastForward(12_000)
  assertEqual(await page.locator(`[data-toast="${id}"]`).count(), 1, 'a focused toast stays')

  // dismissing it by the keyboard hands the focus back to where F6 came from
  await page.keyboard.press('Tab')
  await page.keyboard.press('Tab')
  assert((await focused(page)) === 'button', `the dismiss button has the focus: ${await focused(page)}`)
  await page.keyboard.press('Enter')
  await page.locator(`[data-toast="${id}"]`).waitFor({ state: 'detached', timeout: 10_000 })
  assertEqual(await focused(page), opener, 'the focus goes back to where it was before F6')

  await page.keyboard.press('?')
  await page.locator('[data-shortcut="f6"]').waitFor()
  assertEqual((await page.locator('[data-shortcut="f6"]').innerText()).split('\n')[0], 'Go to the newest notification', 'F6 is in the list of shortcuts')
}, { timeout: 120_000 })
