// The lead drawer's "What to do next": a sample lead's next best action, its one risk badge
// and the button that carries the action out.
import { assert, assertEqual, signInSample, test, untranslatedTexts } from '../harness.mjs'

const RISK_WORDS = { low: 'Low risk', medium: 'Could slip away', high: 'At risk' }

test('the drawer of a sample lead shows its next best action and one risk badge', async ({ page, app, core, consoleErrors }) => {
  await signInSample(page, app, core, 'agent')
  const token = await page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))
  // An open lead that is at some risk, so the badge is not simply the default.
  const { items } = await core.call('leads.list', { stage_kind: 'open', limit: 60, sort: 'id' }, token)
  let lead = null
  let insight = null
  for (const item of items) {
    const card = await core.call('leads.get', { id: item.id }, token)
    if (card.insight.risk !== 'low') {
      lead = item
      insight = card.insight
      break
    }
  }
  assert(lead, 'the sample has an open lead at risk')
  assert(insight.next_best_action.label, 'the core gives an action')

  await page.goto(`${app.url}/?lead=${lead.id}`)
  const panel = page.locator(`[data-lead-panel="${lead.id}"]`)
  const advice = panel.locator('[data-advice]')
  await advice.waitFor()
  assert((await advice.textContent()).includes('What to do next'), 'the block has its title')
  assertEqual((await advice.locator('[data-next-label]').textContent()).trim(), insight.next_best_action.label, 'the action is the core\'s')
  assertEqual((await advice.locator('[data-advice-summary]').textContent()).trim(), insight.summary, 'the summary is the core\'s')
  const badges = advice.locator('[data-risk]')
  assertEqual(await badges.count(), 1, 'one risk badge')
  assertEqual((await badges.textContent()).trim(), RISK_WORDS[insight.risk], 'the badge says the risk')
  const kind = insight.next_best_action.kind
  const button = kind === 'task' ? 'Add follow-up' : ['app', 'sms', 'email'].includes(kind) ? 'Write the message' : 'Call now'
  assertEqual((await advice.locator('[data-next-action]').textContent()).trim(), button, 'the button fits the action')
  assertEqual(await untranslatedTexts(page), [], 'every text of the block is translated')
  assertEqual(consoleErrors, [], 'no page errors')
})
