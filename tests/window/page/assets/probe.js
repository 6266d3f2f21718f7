// Calls the core through the window's crm command and paints one square per check:
// green when the answer is the expected one, red when not. The test reads the colours.
const crm = window.webkit?.messageHandlers?.crm
const log = document.getElementById('log')

const sleep = (ms) => new Promise((done) => setTimeout(done, ms))
const text = (e) => (typeof e === 'string' ? e : e && e.message)
const call = (message) => crm.postMessage(message)
const rejection = (message) =>
  call(message).then(
    (v) => { throw new Error(`resolved with ${JSON.stringify(v)}`) },
    (e) => text(e),
  )

const checks = {
  // A value from the core fulfils the call.
  resolves: async () => (await call({ op: 'auth.me', args: {}, token: null })) === null,
  // The core's error text rejects it unchanged.
  'core-error': async () =>
    (await rejection({ op: 'users.list', args: {}, token: 'no-such-token' })) === 'unauthorized: Sign in to continue.',
  // A malformed call is refused by the shell itself.
  refusal: async () => (await rejection({ op: 5 })).startsWith('invalid args `op` for command `crm`: '),
  // Arguments left out reach the operation as null; it answers with its own refusal.
  'no-args': async () => (await rejection({ op: 'auth.login', token: null })).startsWith('invalid: '),
  // Calls in flight together all settle, each with its own answer.
  concurrent: async () => {
    const answers = await Promise.all(
      Array.from({ length: 12 }, (_, i) =>
        i % 2 ? call({ op: 'auth.me', token: null }) : rejection({ op: 'users.list', token: `probe-${i}` }),
      ),
    )
    return answers.every((a, i) => (i % 2 ? a === null : a === 'unauthorized: Sign in to continue.'))
  },
  // The page's own files: a query never takes part in the lookup.
  query: async () => {
    const res = await fetch('/version.json?t=123')
    return res.headers.get('Content-Type') === 'application/json' && (await res.json()).build === '20261216000000'
  },
  // A link elsewhere leaves the page where it is (the desktop's browser gets it).
  link: async () => {
    const a = document.createElement('a')
    a.href = 'http://127.0.0.1:5/from-the-page'
    document.body.append(a)
    a.click()
    await sleep(500)
    return location.href === 'orrinvale://app/'
  },
  // Nothing of another origin loads inside the view, not even in a frame.
  frame: async () => {
    const frame = document.createElement('iframe')
    frame.src = 'http://127.0.0.1:5/framed'
    document.body.append(frame)
    await sleep(1000)
    return frame.contentDocument !== null && frame.contentWindow.location.href === 'about:blank'
  },
  // The window follows the desktop's colour scheme: dark as the portal says at start (the
  // square turns blue and the test has the portal announce light), then light.
  scheme: async (square) => {
    const dark = matchMedia('(prefers-color-scheme: dark)')
    const until = async (want, ms) => {
      for (let t = 0; t < ms && dark.matches !== want; t += 100) await sleep(100)
      return dark.matches === want
    }
    if (!(await until(true, 3000))) return false
    square.dataset.state = 'dark'
    return until(false, 10000)
  },
  // Local storage outlives the window: green from the second start on.
  remembered: async () => {
    const seen = localStorage.getItem('probe.started') !== null
    localStorage.setItem('probe.started', '1')
    return seen
  },
}

for (const [name, check] of Object.entries(checks)) {
  const square = document.querySelector(`[data-check="${name}"]`)
  Promise.resolve()
    .then(() => {
      if (!crm) throw new Error('no crm command in this page')
      return check(square)
    })
    .then(
      (ok) => {
        square.dataset.state = ok ? 'pass' : 'fail'
        log.textContent += `${name}: ${ok ? 'pass' : 'fail'}\n`
      },
      (e) => {
        square.dataset.state = 'fail'
        log.textContent += `${name}: ${text(e)}\n`
      },
    )
}
