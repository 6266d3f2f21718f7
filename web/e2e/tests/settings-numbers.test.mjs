// Every number field of Settings, typed over the way a person does it: Tab into the
// field showing the saved amount and type the new one. The new amount must replace the
// old one, never be appended to it.
import { assertEqual, eventually, signInSample, test } from '../harness.mjs'

const token = (page) => page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))

/** Tabs into the number field (from the control before it) and types over what it shows. */
async function typeOver(page, frame, text) {
  const input = frame.locator('input')
  await input.focus()
  await page.keyboard.press('Shift+Tab')
  await page.keyboard.press('Tab')
  await page.keyboard.type(text)
  await page.keyboard.press('Tab')
}

const CASES = [
  {
    name: 'the first-response minutes',
    path: '/settings/workspace',
    fields: [['first-response', '45']],
    save: '[data-save-workspace]',
    stored: async (core, tok) => [(await core.call('settings.get', {}, tok)).first_response_minutes],
    want: [45],
  },
  {
    name: 'a stage’s chance and limit',
    path: '/settings/pipeline',
    scope: '[data-stage="contacted"]',
    fields: [['stage-chance', '35'], ['stage-limit', '48']],
    stored: async (core, tok) => {
      const s = (await core.call('catalog.get', {}, tok)).stages.find((x) => x.key === 'contacted')
      return [s.probability, s.sla_hours]
    },
    want: [35, 48],
  },
  {
    name: 'a source’s monthly cost',
    path: '/settings/sources',
    open: '[data-source="instagram"] [data-edit]',
    fields: [['source-cost', '3000000']],
    save: '[data-dialog-save]',
    stored: async (core, tok) => [(await core.call('catalog.get', {}, tok)).sources.find((s) => s.key === 'instagram').monthly_cost],
    want: [3000000],
  },
  {
    name: 'a course’s fee and length',
    path: '/settings/courses',
    open: '[data-course] [data-edit]',
    fields: [['course-fee', '300000'], ['course-length', '9']],
    save: '[data-dialog-save]',
    stored: async (core, tok, page) => {
      const id = Number(await page.locator('[data-course]').first().getAttribute('data-course'))
      const c = (await core.call('catalog.get', {}, tok)).courses.find((x) => x.id === id)
      return [c.price, c.duration_months]
    },
    want: [300000, 9],
  },
  {
    name: 'a person’s goals',
    path: '/settings/team',
    open: '[data-person]:not(:first-child) [data-edit]',
    fields: [['person-calls', '40'], ['person-enrol', '12']],
    save: '[data-dialog-save]',
    stored: async (core, tok, page) => {
      const username = await page.locator('[data-person]:not(:first-child)').first().getAttribute('data-person')
      const u = (await core.call('catalog.get', {}, tok)).users.find((x) => x.username === username)
      return [u.daily_call_goal, u.monthly_enrol_goal]
    },
    want: [40, 12],
  },
]

test('settings: typing over every number field replaces the saved amount', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  const tok = await token(page)
  for (const c of CASES) {
    await page.goto(`${app.url}${c.path}`)
    await page.waitForSelector('[data-page-frame] [data-section]')
    if (c.open) await page.locator(c.open).first().click()
    const scope = c.open ? page.locator('[role="dialog"]') : c.scope ? page.locator(c.scope) : page.locator('[data-page-frame]')
    for (const [field, text] of c.fields) {
      const frame = scope.locator(`[data-field="${field}"]`)
      await frame.waitFor()
      await typeOver(page, frame, text)
      assertEqual(await frame.locator('input').inputValue().then((v) => v.replace(/\D/g, '')), text, `${c.name}: ${field} shows what was typed`)
    }
    if (c.save) await page.locator(c.save).click()
    let got
    await eventually(async () => JSON.stringify(got = await c.stored(core, tok, page)) === JSON.stringify(c.want), `${c.name}: stored`).catch(() => {})
    assertEqual(got, c.want, `${c.name}: the stored amounts`)
  }
})
