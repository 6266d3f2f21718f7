/* Settles theme and palette before the first paint, so nothing flashes the other theme.
   A plain script (not a module), loaded in the head before any style or script.
   It reads exactly what the ui store reads; a closed storage leaves the defaults. */
(function () {
  var root = document.documentElement
  var modes = ['light', 'dark', 'system']

  function saved(key) {
    try {
      var raw = window.localStorage.getItem('orrinvale.' + key)
      return raw == null ? null : JSON.parse(raw)
    } catch {
      return null
    }
  }

  var mode = 'light'
  var fromAddress = null
  try {
    fromAddress = new URLSearchParams(window.location.search).get('theme')
  } catch {
    // no address: the saved choice decides
  }
  if (modes.indexOf(fromAddress) >= 0) {
    mode = fromAddress
  } else {
    var kept = saved('theme')
    if (modes.indexOf(kept) >= 0) mode = kept
  }

  var dark = mode === 'dark'
  if (mode === 'system') {
    try {
      dark = !!(window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches)
    } catch {
      dark = false
    }
  }

  var brand = saved('brand') === 'leaf' ? 'leaf' : 'ember'
  var theme = dark ? 'dark' : 'light'
  root.setAttribute('data-theme', theme)
  root.setAttribute('data-brand', brand)
  root.style.colorScheme = theme
})()
