// The one place that listens for key presses. Bindings are matched by physical key
// when the typed character is not Latin, so shortcuts work on a Cyrillic layout too.
// Page bindings win over global ones; the newest binding wins within each.

import { onBeforeUnmount, onMounted, shallowRef } from 'vue'
import { isApplePlatform } from '@orrinvale/kit'

export interface Stroke {
  key: string
  mod: boolean
  shift: boolean
  alt: boolean
}

export interface HotkeyOptions {
  enabled?: () => boolean
  allowInInputs?: boolean
  allowInDialogs?: boolean
  preventDefault?: boolean
  group?: string
  /** what the shortcut does, for the list of shortcuts; a binding without one is not listed */
  label?: () => string
}

interface Binding extends HotkeyOptions {
  combo: string
  strokes: Stroke[]
  handler: (e: KeyboardEvent) => void
}

const CHORD_MS = 1000
const bindings: Binding[] = [] // newest first
let pending: { key: string; at: number } | null = null
let listening = false

export function parseCombo(combo: string): Stroke[] {
  return combo
    .trim()
    .split(/\s+/)
    .filter(Boolean)
    .map((part) => {
      if (part === '+') return { key: '+', mod: false, shift: false, alt: false }
      const bits = part.toLowerCase().split('+')
      let key = bits[bits.length - 1]
      if (key === '' && bits.length > 1) key = '+' // "mod++"
      if (key === 'space') key = ' '
      const flags = bits.slice(0, -1)
      return { key, mod: flags.includes('mod'), shift: flags.includes('shift'), alt: flags.includes('alt') }
    })
}

// Physical key code → the character without and with Shift.
const PUNCTUATION: Record<string, [string, string]> = {
  BracketLeft: ['[', '{'],
  BracketRight: [']', '}'],
  Slash: ['/', '?'],
  Comma: [',', '<'],
  Period: ['.', '>'],
  Semicolon: [';', ':'],
  Quote: ["'", '"'],
  Backquote: ['`', '~'],
  Minus: ['-', '_'],
  Equal: ['=', '+'],
}

const SHIFTED = new Set('?{}<>:"~_+!@#$%^&*()'.split(''))

function codePunctuation(e: KeyboardEvent): string | undefined {
  const p = PUNCTUATION[e.code]
  return p ? p[e.shiftKey ? 1 : 0] : undefined
}

export function eventKey(e: KeyboardEvent): string {
  const k = e.key ?? ''
  if ((k.length === 1 && k >= ' ' && k <= '~') || k.length > 1) return k.toLowerCase()
  const code = e.code ?? ''
  if (/^Key[A-Z]$/.test(code)) return code.slice(3).toLowerCase()
  if (/^Digit[0-9]$/.test(code)) return code.slice(5)
  const p = codePunctuation(e)
  if (p !== undefined) return p
  return k.toLowerCase()
}

export function strokeMatches(s: Stroke, e: KeyboardEvent, apple = isApplePlatform()): boolean {
  const key = eventKey(e)
  const isPunct = s.key.length === 1 && !/[a-z0-9]/i.test(s.key)
  if (!(s.key === key || (isPunct && s.key === codePunctuation(e)))) return false
  const mod = apple ? e.metaKey : e.ctrlKey
  const other = apple ? e.ctrlKey : e.metaKey
  if (s.mod !== mod || other) return false
  if (s.alt !== e.altKey) return false
  if (!SHIFTED.has(s.key) && s.shift !== e.shiftKey) return false
  return true
}

const NON_TEXT_INPUTS = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file'])

function isTextEntry(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false
  if (target.isContentEditable) return true
  const tag = target.tagName
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true
  if (tag === 'INPUT') return !NON_TEXT_INPUTS.has(((target as HTMLInputElement).type || 'text').toLowerCase())
  return false
}

function dialogOpen(): boolean {
  return !!document.querySelector('[role="dialog"][data-state="open"], [role="alertdialog"][data-state="open"], dialog[open]')
}

function mayFire(b: Binding, e: KeyboardEvent): boolean {
  if (b.enabled && !b.enabled()) return false
  if (!b.allowInInputs && isTextEntry(e.target)) return false
  if (!b.allowInDialogs && (dialogOpen() || e.defaultPrevented)) return false
  return true
}

function ordered(): Binding[] {
  return [...bindings.filter((b) => b.group === 'page'), ...bindings.filter((b) => b.group !== 'page')]
}

function run(b: Binding, e: KeyboardEvent) {
  if (b.preventDefault !== false) e.preventDefault()
  b.handler(e)
}

export function dispatchKey(e: KeyboardEvent, now = Date.now()): void {
  if (e.isComposing || e.repeat) return
  const list = ordered()
  if (pending && now - pending.at <= CHORD_MS) {
    const first = pending.key
    const hit = list.find((b) => b.strokes.length === 2 && b.strokes[0].key === first && strokeMatches(b.strokes[1], e) && mayFire(b, e))
    if (hit) {
      pending = null
      run(hit, e)
      return
    }
  }
  pending = null
  const single = list.find((b) => b.strokes.length === 1 && strokeMatches(b.strokes[0], e) && mayFire(b, e))
  if (single) {
    run(single, e)
    return
  }
  if (list.some((b) => b.strokes.length === 2 && strokeMatches(b.strokes[0], e) && mayFire(b, e))) {
    pending = { key: eventKey(e), at: now }
  }
}

const onKeydown = (e: KeyboardEvent) => dispatchKey(e)

// Bumped whenever a binding comes or goes, so that a shown list of shortcuts follows.
const changes = shallowRef(0)

export interface ListedHotkey {
  combo: string
  label: string
}

/** The labelled shortcuts that may fire now, in the order they were registered, each combination once. */
export function listHotkeys(): ListedHotkey[] {
  void changes.value
  const seen = new Set<string>()
  const out: ListedHotkey[] = []
  for (const b of [...bindings].reverse()) {
    if (!b.label || seen.has(b.combo) || (b.enabled && !b.enabled())) continue
    seen.add(b.combo)
    out.push({ combo: b.combo, label: b.label() })
  }
  return out
}

export function registerHotkey(combo: string, handler: (e: KeyboardEvent) => void, options: HotkeyOptions = {}): () => void {
  const binding: Binding = { ...options, combo, strokes: parseCombo(combo), handler }
  bindings.unshift(binding)
  changes.value++
  if (!listening && typeof window !== 'undefined') {
    window.addEventListener('keydown', onKeydown)
    listening = true
  }
  return () => {
    const at = bindings.indexOf(binding)
    if (at >= 0) bindings.splice(at, 1)
    changes.value++
  }
}

export function useHotkey(combo: string, handler: (e: KeyboardEvent) => void, options: HotkeyOptions = {}): void {
  let remove: (() => void) | undefined
  onMounted(() => {
    remove = registerHotkey(combo, handler, options)
  })
  onBeforeUnmount(() => remove?.())
}

/** Test hook: drop every binding and the pending chord stroke. */
export function resetHotkeys(): void {
  bindings.length = 0
  pending = null
  changes.value++
}
