// Shows that the page reaches the core through the window's crm command.
const line = document.querySelector('.core')
const crm = window.webkit?.messageHandlers?.crm
if (!crm) {
  line.dataset.coreState = 'failed'
  line.textContent = 'Open this page inside the program’s window.'
} else {
  crm.postMessage({ op: 'auth.me', args: {}, token: null }).then(
    (me) => {
      line.dataset.coreState = 'answered'
      line.textContent = me ? `The core answered: signed in as ${me.full_name}.` : 'The core answered: nobody is signed in.'
    },
    (e) => {
      line.dataset.coreState = 'failed'
      line.textContent = `The core did not answer: ${typeof e === 'string' ? e : e.message}`
    },
  )
}
