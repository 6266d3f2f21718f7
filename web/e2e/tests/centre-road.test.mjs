// The linked road against the real core and the stand-in centre: leads going both ways
// at the sync cycles, the sync indicator while the centre is away and when it returns,
// "Sync now" that cannot reach it, the centre's Settings sections, and leadership
// unlinking the device with changes still waiting.
import { assert, assertEqual, eventually, test, toast, toastsShown, untranslatedTexts } from '../harness.mjs'
import { emptyFeeds, feedPage, linkFromWelcome, signInRoutes, startStandin } from '../standin.mjs'

const STAGES = [
  { id: 101, slug: 'new', name: 'New enquiry', category: 'open', position: 1 },
  { id: 102, slug: 'trial', name: 'Trial lesson', category: 'open', position: 2 },
  { id: 103, slug: 'won', name: 'Enrolled', category: 'won', position: 3 },
  { id: 104, slug: 'lost', name: 'Lost', category: 'lost', position: 4 },
]
const SOURCES = [{ id: 201, slug: 'instagram', name: 'Instagram' }]
const FEATURES = { ai: false, sms: true, email: false, push: true, recordings: true, transcription: false }
const PHONE = { width: 390, height: 844 }
const LANGUAGES = ['uz', 'ru', 'en']

const centreLead = (id, name, phone) => ({
  id, stage: STAGES[0], source: { id: 201 }, version: 1, updated_at: '2026-12-17T09:00:00Z',
  student: { id: 500 + id, full_name: name, phone },
})

// A centre with a pipeline, a source, one lead, and room for what the desk sends.
function centreRoutes() {
  return [
    ...emptyFeeds(),
    feedPage('/api/v1/crm/stages/', STAGES),
    feedPage('/api/v1/crm/sources/', SOURCES),
    feedPage('/api/v1/crm/leads/', [centreLead(301, 'Dilnoza Yusupova', '90 111 22 33')]),
    ...signInRoutes({ branch: 1, features: FEATURES }),
    {
      method: 'POST', path: '/api/v1/crm/admissions/intake/', status: 201,
      body: { data: { lead: { id: 900, version: 1, stage: { id: 101 }, owner: null }, student: { id: 1900 } } },
    },
    { method: 'POST', path: '/api/v1/crm/leads/*/owner/', body: { data: { version: 2 } } },
    { method: 'POST', path: '/api/v1/desk/records/', body: { data: { saved: 1 } } },
    { method: 'PATCH', path: '/api/v1/crm/stages/*/', body: { data: {} } },
    { method: 'PATCH', path: '/api/v1/crm/sources/*/', body: { data: {} } },
  ]
}

const tokenOf = (page) => page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))
const indicator = (page) => page.locator('[data-sync-state]')
/** Waits (polling, up to `ms`) until `probe` gives a truthy value; returns it. A sync cycle takes its time. */
const waitForCentre = (probe, what, ms = 45_000) => eventually(probe, what, ms)

/** Renames two stages and the source: three changes, each one row waiting to be sent. */
async function threeChanges(core, token) {
  const { stages, sources } = await core.call('catalog.get', {}, token)
  const stage = (key) => stages.find((s) => s.key === key)
  await core.call('catalog.save_stage', { stage: { ...stage('new'), name: 'First call' } }, token)
  await core.call('catalog.save_stage', { stage: { ...stage('trial'), name: 'Free lesson' } }, token)
  await core.call('catalog.save_source', { source: { ...sources[0], name: 'Instagram ads' } }, token)
}

test('centre road: a lead made on the desk reaches the centre, one made at the centre arrives at the next cycle', async ({ page, app, core }) => {
  const centre = await startStandin(centreRoutes())
  try {
    await linkFromWelcome(page, app, centre)
    const status = await core.call('workspace.status', {})
    assertEqual([status.mode, status.centre.name], ['centre', 'Kelvara Academy'], 'linked from the welcome page')

    await page.goto(`${app.url}/leads`)
    await page.locator('[data-leads] tr[data-row-key]', { hasText: 'Dilnoza Yusupova' }).waitFor()
    await page.locator('[data-new-lead]').click()
    const dialog = page.locator('[data-new-lead-dialog]')
    await dialog.waitFor()
    await dialog.locator('input[data-field="full_name"]').fill('Kamola Rashidova')
    await dialog.locator('input[data-field="phone"]').fill('90 765 43 21')
    await page.locator('[data-create-lead]').click()
    await toast(page, 'Lead created: Kamola Rashidova').waitFor()

    const intake = await waitForCentre(async () => (await centre.journal()).find((r) => r.method === 'POST' && r.path === '/api/v1/crm/admissions/intake/'),
      'the new lead reached the centre')
    const sent = JSON.parse(intake.body)
    assertEqual([sent.student.first_name, sent.student.last_name, sent.student.phone, sent.student.branch, sent.lead.stage, sent.lead.source],
      ['Kamola', 'Rashidova', '+998907654321', 1, 101, 201], 'the intake the centre got')

    // Someone at the centre registers a family; the desk shows it after the next cycle,
    // without a reload.
    await centre.addRoutes([feedPage('/api/v1/crm/leads/', [
      centreLead(301, 'Dilnoza Yusupova', '90 111 22 33'), centreLead(302, 'Shahzoda Karimova', '93 444 55 66'),
    ])])
    await page.locator('[data-leads] tr[data-row-key]', { hasText: 'Shahzoda Karimova' }).waitFor({ timeout: 45_000 })
    const { items } = await core.call('leads.list', { q: 'Shahzoda' }, await tokenOf(page))
    assertEqual(items.map((l) => [l.full_name, l.external_id]), [['Shahzoda Karimova', '302']], 'the centre\'s lead is kept with its id')
  } finally {
    await centre.stop()
  }
}, { timeout: 180_000 })

test('centre road: offline with three changes waiting, "Sync now" warns, and the indicator is up to date once the centre returns', async ({ page, app, core }) => {
  let centre = await startStandin(centreRoutes())
  try {
    await linkFromWelcome(page, app, centre)
    await waitForCentre(async () => (await indicator(page).getAttribute('data-sync-state')) === 'idle', 'up to date after linking')
    const token = await tokenOf(page)

    await centre.stop()
    await threeChanges(core, token)
    const pill = indicator(page)
    await waitForCentre(async () => (await pill.getAttribute('data-sync-state')) === 'offline' && (await pill.innerText()).trim(),
      'the indicator shows the centre away')
    await waitForCentre(async () => (await pill.innerText()).trim() === 'Offline · 3 changes waiting', 'the pill counts three changes', 30_000)

    await pill.click()
    const details = page.locator('[data-sync-details]')
    await details.waitFor()
    assert((await details.innerText()).includes('Work goes on here. The changes go to the centre as soon as it can be reached.'), 'the offline hint')
    const successes = await toastsShown(page, '', { tone: 'success' })
    await details.locator('[data-sync-now]').click()
    await toast(page, 'The centre cannot be reached', { tone: 'warning' }).waitFor()
    assertEqual(await toastsShown(page, '', { tone: 'success' }), successes, 'no success toast for a sync that did not reach the centre')
    assertEqual((await pill.innerText()).trim(), 'Offline · 3 changes waiting', 'still offline after "Sync now"')
    await page.keyboard.press('Escape')

    // On a phone the pill fits the top bar in every language.
    await page.setViewportSize(PHONE)
    const wide = []
    for (const lang of LANGUAGES) {
      await page.goto(`${app.url}/?lang=${lang}`)
      await page.waitForSelector('[data-sync-state="offline"]')
      const m = await page.evaluate(() => ({ width: document.documentElement.scrollWidth, pill: document.querySelector('[data-sync-state]').getBoundingClientRect().right }))
      if (m.width > PHONE.width || m.pill > PHONE.width) wide.push(`${lang}: page ${m.width} px, pill ends at ${m.pill} px`)
    }
    assert(wide.length === 0, `the offline pill does not fit a phone: ${wide.join('; ')}`)
    await page.setViewportSize({ width: 1280, height: 860 })
    await page.goto(`${app.url}/?lang=en`)

    // The centre comes back on the same address: the next cycle sends the changes.
    centre = await startStandin(centreRoutes(), { port: centre.port })
    await waitForCentre(async () => (await indicator(page).getAttribute('data-sync-state')) === 'idle', 'up to date once the centre returns')
    await indicator(page).click()
    const rows = await page.locator('[data-sync-details]').innerText()
    assert(rows.includes('Up to date') && /Changes waiting to be sent\s*0/.test(rows), `the details after the return: ${rows}`)
    const patches = (await centre.journal()).filter((r) => r.method === 'PATCH').map((r) => `${r.path} ${r.body}`).join('\n')
    for (const name of ['First call', 'Free lesson', 'Instagram ads']) assert(patches.includes(`"name":"${name}"`), `"${name}" reached the centre:\n${patches}`)
  } finally {
    await centre.stop()
  }
}, { timeout: 240_000 })

test('centre road: the centre\'s Settings sections, and leadership unlinking with a change waiting lands on the welcome page', async ({ page, app, core }) => {
  const centre = await startStandin(centreRoutes())
  try {
    await linkFromWelcome(page, app, centre)
    await page.goto(`${app.url}/settings/centre`)
    const section = page.locator('[data-section="centre"]')
    await section.locator('[data-centre-link]').waitFor()
    assertEqual((await section.locator('[data-centre-url]').innerText()).trim(), centre.origin, 'the centre\'s address')
    const features = await section.locator('[data-feature]').evaluateAll((rows) => rows.map((r) => `${r.dataset.feature}:${r.dataset.on}`))
    assertEqual(features, ['ai:false', 'sms:true', 'email:false', 'push:true', 'recordings:true', 'transcription:false'], 'the features as the centre has them')

    await page.locator('[data-settings-link="channels"]').click()
    const channels = await page.locator('[data-section="channels"] [data-channel]').evaluateAll((rows) => rows.map((r) => `${r.dataset.channel}:${r.dataset.on}`))
    assertEqual(channels, ['app:true', 'sms:true', 'email:false'], 'the channels as the centre has them')
    assertEqual(await page.locator('[data-section="channels"] input, [data-section="channels"] [role="switch"]').count(), 0, 'nothing to edit')
    await page.locator('[data-channels-more]').click()
    await section.locator('[data-centre-link]').waitFor()

    // On a phone neither section is wider than the window, in any language, and no key shows.
    await page.setViewportSize(PHONE)
    const faults = []
    for (const lang of LANGUAGES) {
      for (const s of ['centre', 'channels']) {
        await page.goto(`${app.url}/settings/${s}?lang=${lang}`)
        await page.waitForSelector(`[data-section="${s}"] .scard`)
        const width = await page.evaluate(() => document.documentElement.scrollWidth)
        if (width > PHONE.width) faults.push(`${s} (${lang}) is ${width} px wide`)
        const keys = await untranslatedTexts(page)
        if (keys.length) faults.push(`${s} (${lang}) shows ${keys.join(', ')}`)
      }
    }
    assert(faults.length === 0, faults.join('; '))
    await page.setViewportSize({ width: 1280, height: 860 })
    await page.goto(`${app.url}/settings/centre?lang=en`)
    await section.locator('[data-centre-link]').waitFor()

    // One change that cannot reach the centre; "Sync now" here shows the status it got.
    await centre.stop()
    const { sources } = await core.call('catalog.get', {}, await tokenOf(page))
    await core.call('catalog.save_source', { source: { ...sources[0], name: 'Instagram ads' } }, await tokenOf(page))
    await section.locator('[data-centre-sync]').click()
    await toast(page, 'The centre cannot be reached', { tone: 'warning' }).waitFor()
    await section.locator('[data-centre-waiting]', { hasText: '1 change waiting to be sent' }).waitFor()

    await section.locator('[data-centre-unlink]').click()
    const ask = page.locator('[data-confirm]', { hasText: 'Unlink this device from Kelvara Academy?' })
    await ask.waitFor()
    assert((await ask.innerText()).includes('1 change made here has not reached the centre yet and will be lost.'), 'the question names the change that will be lost')
    await page.locator('[data-confirm-ok]').click()
    await page.waitForSelector('[data-welcome]', { timeout: 30_000 })
    await toast(page, 'This device is no longer linked to Kelvara Academy', { tone: 'success' }).waitFor()
    const after = await core.call('workspace.status', {})
    assertEqual([after.mode, after.sync.state, await tokenOf(page)], ['new', 'off', null], 'a new device, signed out')
  } finally {
    await centre.stop()
  }
}, { timeout: 240_000 })
