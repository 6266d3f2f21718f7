// Entry script. The saved language default goes in before the translator picks its
// start language, so every start without a choice opens the same way.
import './frame/frame.css'
import { writePref } from './api/prefs'
import { bootPage } from './boot/bootPage'
import { initLanguage } from './i18n'

try {
  if (localStorage.getItem('orrinvale.language') === null) writePref('language', 'en')
} catch {
  // storage closed: the start language comes from the address or the browser
}
initLanguage()
void bootPage()
