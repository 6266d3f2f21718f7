// The kit dictionary in English: the widget kit's own English texts for the frame's and
// the kit's keys (already in the first script), with the desk's wording where it differs
// and the frame's keys the kit does not have.
import { kitMessagesEn } from '@orrinvale/kit'

const desk: Record<string, string> = {
  "common.confirm.reasonRequired": "Write a reason",
  "common.reasonPlaceholder": "Tell them why. They will see this.",
  "common.reasonNotePlaceholder": "Add a detail, if you like",
  "shell.nav.collapse": "Collapse sidebar",
  "shell.nav.expand": "Expand sidebar",
  "shell.nav2.personal": "Your own places",
  "shell.nav2.allPages": "All sections",
  "shell.topbar.search": "Search or jump…",
  "shell.topbar.breadcrumb": "You are here",
  "shell.shortcuts.description": "Keys that work anywhere in the desk.",
  "shell.shortcuts.palette": "Open the command palette",
  "shell.shortcuts.search": "Search or jump to a page",
  "shell.shortcuts.sidebar": "Show or hide the side navigation",
  "shell.shortcuts.goTo": "Go to {page}",
  "shell.shortcuts.help": "Show the keyboard shortcuts",
  "shell.shortcuts.toast": "Go to the newest notification",
  "shell.skip": "Skip to main content",
  "shell.palette.description": "Search pages, records and actions",
  "shell.palette.placeholder": "Search or jump to…",
  "shell.palette.jump": "Jump to",
  "shell.palette.emptyHint": "Try another word, or ask the assistant.",
  "shell.palette.navigate": "move",
  "shell.palette.select": "open",
  "shell.palette.close": "close",
  "shell.notFound.title": "There is nothing at this address",
  "shell.notFound.hint": "The page may have moved, or the link was mistyped.",
  "shell.crash.hint": "Nothing was lost on the server. Reload the page; if it happens again, tell the administrator what you were doing.",
  "shell.crash.reload": "Reload the page",
  "shell.offline": "No connection. Changes will not be saved until it is back.",
}

const messages: Record<string, string> = {}
for (const [key, text] of Object.entries(kitMessagesEn)) if (/^(common|shell|err2)\./.test(key)) messages[key] = text

export default Object.assign(messages, desk)
