// Mentra's page against the real core: asking a question and coming back to it, a
// conversation that is gone, deleting one, the notes column's width threshold, and the
// page in Uzbek and Russian.
import { assert, assertEqual, signInSample, test, toast, untranslatedTexts, waitForPath } from '../harness.mjs'
import { englishLeftIn } from '../bundleTexts.mjs'

const tokenOf = (page) => page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))

test('a question gets its answer, the address keeps the conversation and a reload shows it again', async ({ page, app, core, consoleErrors }) => {
  await signInSample(page, app, core, 'agent')
  const token = await tokenOf(page)
  await page.goto(`${app.url}/mentra`)
  await page.waitForSelector('[data-mentra-welcome]')
  assertEqual(await page.locator('[data-suggestion]').count(), 8, 'eight suggestions')
  assert(await page.locator('[data-suggestion="myCallFirst"]').isVisible(), 'an agent gets the agent set')
  assertEqual(await page.locator('[data-send]').isDisabled(), true, 'nothing to send yet')

  const box = page.locator('[data-question]')
  await box.fill('hello')
  await box.press('Shift+Enter')
  assertEqual(await box.inputValue(), 'hello\n', 'Shift+Enter adds a line')
  await box.press('Enter')
  await page.waitForSelector('[data-role="assistant"]')
  assertEqual(await box.inputValue(), '', 'sending empties the composer')
  const address = await waitForPath(page, '/mentra')
  const c = Number(new URL(page.url()).searchParams.get('c'))
  assert(c > 0, `the address gained ?c= (${address})`)

  const stored = await core.call('ai.conversation', { id: c }, token)
  assertEqual(stored.messages.map((m) => m.role), ['user', 'assistant'], 'the core kept the turn')
  assertEqual((await page.locator('[data-role="user"]').innerText()).trim(), 'hello', 'the question as typed')
  assertEqual(await page.locator('[data-role="assistant"] [data-source]').innerText(), 'Answered on this device', 'the local source label')
  await page.locator(`[data-mentra-list] [data-conversation="${c}"] [aria-current="page"]`).waitFor()

  await page.reload()
  await page.waitForSelector('[data-role="assistant"]')
  assertEqual(Number(new URL(page.url()).searchParams.get('c')), c, 'the same conversation after a reload')
  const answer = await page.locator('[data-role="assistant"] .mentra-answer').innerText()
  assert(answer.trim().length > 0, 'the answer is shown')
  assertEqual(await page.locator('[data-role="user"]').count(), 1, 'one question, once')

  await page.locator('[data-new-question]').click()
  await page.waitForSelector('[data-mentra-welcome]')
  assertEqual(new URL(page.url()).searchParams.get('c'), null, 'a new question clears the address')
  assertEqual(consoleErrors, [], 'no page errors')
})

test('a conversation that no longer exists says so and offers a new question', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'agent')
  await page.goto(`${app.url}/mentra?c=987654`)
  await page.locator('[data-mentra-missing]').getByText('This conversation is no longer here').waitFor()
  await page.locator('[data-mentra-missing]').getByRole('button', { name: 'New question' }).click()
  await page.waitForSelector('[data-mentra-welcome]')
  await waitForPath(page, '/mentra')
  assertEqual(new URL(page.url()).search, '', 'no conversation in the address')
  // a value that is not a positive whole number means none
  await page.goto(`${app.url}/mentra?c=abc`)
  await page.waitForSelector('[data-mentra-welcome]')
})

test('deleting a conversation asks first, removes it and clears the selection', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  const token = await tokenOf(page)
  const asked = await core.call('ai.ask', { text: 'How is the team doing this week?' }, token)
  const id = asked.conversation.id
  await page.goto(`${app.url}/mentra?c=${id}`)
  await page.waitForSelector('[data-role="assistant"]')
  const row = page.locator(`[data-conversation="${id}"]`)
  await row.hover()
  await row.locator('[data-conversation-menu]').click()
  await page.getByRole('menuitem', { name: 'Delete' }).click()
  const confirm = page.locator('[data-confirm]')
  await confirm.waitFor()
  assert((await confirm.innerText()).includes('Delete this conversation?'), 'the question')
  assert((await confirm.innerText()).includes(`“${asked.conversation.title}” and its answers are removed from this device.`), 'the text names it')
  await confirm.locator('[data-confirm-ok]').click()
  await toast(page, 'Conversation deleted').waitFor()
  await row.waitFor({ state: 'detached' })
  await page.waitForSelector('[data-mentra-welcome]')
  assertEqual(new URL(page.url()).searchParams.get('c'), null, 'the selection is cleared')
  assertEqual(await core.call('ai.conversations', {}, token), [], 'the core has no conversations left')
  await page.locator('[data-list-empty]').getByText('No conversations yet').waitFor()
})

test('the notes column shows from 1,360 px and leadership gets its own suggestions', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  await page.setViewportSize({ width: 1360, height: 860 })
  await page.goto(`${app.url}/mentra`)
  await page.waitForSelector('[data-mentra-welcome]')
  await page.locator('[data-mentra-notes]').waitFor()
  await page.waitForSelector('[data-mentra-notes] [data-note], [data-mentra-notes] .ui-empty')
  assert(await page.locator('[data-suggestion="callFirst"]').isVisible(), 'leadership gets the leadership set')
  assertEqual(await page.locator('[data-suggestion^="my"]').count(), 0, 'and none of the agent set')

  await page.setViewportSize({ width: 1359, height: 860 })
  await page.locator('[data-mentra-notes]').waitFor({ state: 'detached' })
  assertEqual(await page.locator('[data-note]').count(), 0, 'no insight is shown below 1,360 px')
  await page.setViewportSize({ width: 1360, height: 860 })
  await page.locator('[data-mentra-notes]').waitFor()
})

test('the Mentra page reads in Uzbek and Russian', async ({ page, app, core }) => {
  await signInSample(page, app, core, 'admin')
  await page.setViewportSize({ width: 1440, height: 900 })
  for (const lang of ['uz', 'ru']) {
    await page.goto(`${app.url}/mentra?lang=${lang}`)
    await page.waitForSelector('[data-mentra-welcome]')
    await page.waitForSelector('[data-mentra-notes] [data-note], [data-mentra-notes] .ui-empty')
    await page.waitForFunction((l) => document.documentElement.lang === l, lang)
    assertEqual(await untranslatedTexts(page), [], `${lang}: no keys`)
    assertEqual(await englishLeftIn(page, lang, ['mentra', 'common', 'home']), [], `${lang}: no English texts`)
  }
})
