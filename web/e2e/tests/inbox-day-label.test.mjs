// The day label of a thread stays in view while the wall scrolls, but never over a
// message: wherever the wall rests, no label and no bubble share a pixel on screen.
import { assert, assertEqual, canWriteTo, signInSample, test } from '../harness.mjs'

const token = (page) => page.evaluate(() => localStorage.getItem('orrinvale.crm.token'))

async function checkLabels(page, app, core) {
  await signInSample(page, app, core, 'admin')
  const tok = await token(page)
  // a thread of more than one day, so the label has to change on the way up; days as the
  // page counts them, in the centre's time zone (not the UTC date of the instant)
  const { timezone } = await core.call('settings.get', {}, tok)
  const dayOf = (instant) => new Intl.DateTimeFormat('en-CA', { timeZone: timezone }).format(new Date(instant))
  let lead = null
  let channel = null
  for (const c of (await core.call('messages.conversations', {}, tok)).slice(0, 20)) {
    const msgs = await core.call('messages.thread', { lead_id: c.lead_id }, tok)
    if (new Set(msgs.map((m) => dayOf(m.created_at))).size > 1 && (await canWriteTo(core, tok, c.lead_id, msgs.at(-1).channel))) {
      lead = c.lead_id
      channel = msgs.at(-1).channel
      break
    }
  }
  assert(lead !== null, 'no sample thread spans two days')
  // today's group taller than the wall, so its label has to stay up while it scrolls
  for (let i = 1; i <= 14; i++) {
    await core.call('messages.send', { lead_id: lead, channel, subject: channel === 'sms' ? null : 'Note', body: `Line ${i} of the week's news for the family.` }, tok)
  }
  await page.goto(`${app.url}/inbox?with=${lead}`)
  const wall = page.locator('[data-thread-wall]')
  await wall.locator('[data-message]').last().waitFor()

  const count = await wall.locator('[data-message]').count()
  for (let i = 0; i < count; i++) {
    // rest the wall with message i at its top edge, then once the scroll settles compare
    const target = await wall.evaluate((w, k) => {
      const m = w.querySelectorAll('[data-message]')[k]
      w.scrollTop += m.getBoundingClientRect().top - w.getBoundingClientRect().top
      return Math.round(w.scrollTop)
    }, i)
    await page.waitForFunction(
      (t) => {
        const w = document.querySelector('[data-thread-wall]')
        return Math.abs(w.scrollTop - t) < 1 || w.scrollHeight - w.clientHeight - w.scrollTop < 1
      },
      target,
    )
    const hit = await page.evaluate(() => {
      const w = document.querySelector('[data-thread-wall]').getBoundingClientRect()
      const visible = (r) => ({ top: Math.max(r.top, w.top), bottom: Math.min(r.bottom, w.bottom), left: r.left, right: r.right })
      const labels = [...document.querySelectorAll('[data-thread] [data-day-label]')]
        .map((el) => ({ text: el.textContent.trim(), r: el.getBoundingClientRect() }))
        .filter((l) => l.r.height > 0 && l.r.width > 0)
      for (const m of document.querySelectorAll('[data-thread-wall] [data-message]')) {
        const b = visible(m.getBoundingClientRect())
        if (b.bottom - b.top < 1) continue
        for (const l of labels) {
          const over = Math.min(b.bottom, l.r.bottom) - Math.max(b.top, l.r.top)
          const across = Math.min(b.right, l.r.right) - Math.max(b.left, l.r.left)
          if (over > 0.5 && across > 0.5) return `"${l.text}" covers ${Math.round(over)} px of "${m.textContent.trim().slice(0, 40)}"`
        }
      }
      return null
    })
    assert(hit === null, `with message ${i + 1} of ${count} at the top of the wall, ${hit}`)
  }
  // at either end the label in view above the wall is that end's day, read once the wall's
  // scroll event has been handled and drawn (the band follows that event, a frame after
  // scrollTop itself changes)
  const band = async (top) => {
    await wall.evaluate(
      (w, t) =>
        new Promise((resolve) => {
          const drawn = () => requestAnimationFrame(() => requestAnimationFrame(resolve))
          const target = t ? 0 : w.scrollHeight - w.clientHeight
          if (Math.abs(w.scrollTop - target) < 1) return drawn()
          w.addEventListener('scroll', drawn, { once: true })
          w.scrollTop = t ? 0 : w.scrollHeight
        }),
      top,
    )
    await page.waitForFunction((t) => {
      const w = document.querySelector('[data-thread-wall]')
      return t ? w.scrollTop === 0 : w.scrollHeight - w.clientHeight - w.scrollTop < 1
    }, top)
    return page.evaluate(() => {
      const w = document.querySelector('[data-thread-wall]').getBoundingClientRect()
      const above = [...document.querySelectorAll('[data-thread] [data-day-label]')].find((el) => {
        const r = el.getBoundingClientRect()
        return r.height > 0 && r.bottom <= w.top + 0.5
      })
      return above?.textContent.trim() ?? null
    })
  }
  // the messages just sent are today's, the newest group of the thread
  assertEqual(await band(false), 'Today', 'the label over the newest messages')
  const oldest = await band(true)
  assert(oldest !== null && oldest !== 'Today', `the label over the oldest messages reads ${oldest}`)
}

for (const phone of [false, true]) {
  test(`inbox: the day label never covers a message (${phone ? 'phone' : 'desktop'})`, async ({ page, app, core }) => {
    await checkLabels(page, app, core)
  }, { phone })
}
