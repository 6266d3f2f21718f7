// Key labels in the symbols of the user's operating system, and the interactive-element test
// that clickable rows use to ignore presses on their own controls.

export function isApplePlatform(): boolean {
  const nav = globalThis.navigator as (Navigator & { userAgentData?: { platform?: string } }) | undefined
  const p = nav?.userAgentData?.platform || nav?.platform || ''
  return /mac|iphone|ipad|ipod/i.test(p)
}

const NAMED: Record<string, string> = {
  enter: '↵',
  escape: 'Esc',
  esc: 'Esc',
  arrowup: '↑',
  arrowdown: '↓',
  arrowleft: '←',
  arrowright: '→',
  backspace: '⌫',
  tab: 'Tab',
  space: 'Space',
  ' ': 'Space',
}

export function keyLabel(part: string, apple = isApplePlatform()): string {
  const k = part.toLowerCase()
  if (k === 'mod') return apple ? '⌘' : 'Ctrl'
  if (k === 'shift') return apple ? '⇧' : 'Shift'
  if (k === 'alt') return apple ? '⌥' : 'Alt'
  if (k === 'ctrl') return apple ? '⌃' : 'Ctrl'
  if (k in NAMED) return NAMED[k]
  if (Array.from(part).length === 1) return part.toUpperCase()
  return part.charAt(0).toUpperCase() + part.slice(1)
}

/** "mod+k" → ["Ctrl", "K"] (or ⌘ K on Apple systems); "g l" → ["G", "L"]. */
export function comboLabels(combo: string, apple = isApplePlatform()): string[] {
  const out: string[] = []
  for (const stroke of combo.trim().split(/\s+/)) {
    if (stroke === '') continue
    if (stroke === '+') {
      out.push('+')
      continue
    }
    for (const part of stroke.split('+')) if (part !== '') out.push(keyLabel(part, apple))
  }
  return out
}

const INTERACTIVE =
  'a, button, input, textarea, select, label, [role="checkbox"], [role="switch"], [role="button"], [contenteditable=""], [contenteditable="true"]'

/** True when the event started on an interactive element inside (not equal to) the handling element. */
export function isInsideInteractive(event: Event): boolean {
  const target = event.target as Element | null
  const host = event.currentTarget as Element | null
  if (!target || typeof (target as Element).closest !== 'function') return false
  let el: Element | null = target.closest(INTERACTIVE)
  while (el) {
    if (el === host) return false
    if (!host || host.contains(el)) return true
    el = el.parentElement?.closest(INTERACTIVE) ?? null
  }
  return false
}
