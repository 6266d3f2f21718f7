import { afterEach, describe, expect, it, vi } from 'vitest'

vi.mock('@orrinvale/kit', () => ({ isApplePlatform: () => apple }))
let apple = false

const { dispatchKey, listHotkeys, parseCombo, registerHotkey, resetHotkeys } = await import('./registry')

const key = (init: KeyboardEventInit & { key: string; code?: string }) => new KeyboardEvent('keydown', { cancelable: true, ...init })

afterEach(() => {
  resetHotkeys()
  apple = false
})

describe('parsing', () => {
  it.each([
    ['mod+k', [{ key: 'k', mod: true, shift: false, alt: false }]],
    ['g l', [{ key: 'g', mod: false, shift: false, alt: false }, { key: 'l', mod: false, shift: false, alt: false }]],
    ['+', [{ key: '+', mod: false, shift: false, alt: false }]],
    ['Shift+Space', [{ key: ' ', mod: false, shift: true, alt: false }]],
  ])('%s', (combo, strokes) => {
    expect(parseCombo(combo)).toEqual(strokes)
  })
})

describe('dispatching', () => {
  it('runs a chord only when the second key comes within a second', () => {
    const leads = vi.fn()
    registerHotkey('g l', leads)
    dispatchKey(key({ key: 'g', code: 'KeyG' }), 1000)
    dispatchKey(key({ key: 'l', code: 'KeyL' }), 1900)
    expect(leads).toHaveBeenCalledTimes(1)
    dispatchKey(key({ key: 'g', code: 'KeyG' }), 5000)
    dispatchKey(key({ key: 'l', code: 'KeyL' }), 6001)
    dispatchKey(key({ key: 'l', code: 'KeyL' }), 6100)
    expect(leads).toHaveBeenCalledTimes(1)
  })

  it('follows the physical keys while the layout types Cyrillic letters', () => {
    const leads = vi.fn()
    registerHotkey('g l', leads)
    dispatchKey(key({ key: 'п', code: 'KeyG' }), 0)
    dispatchKey(key({ key: 'д', code: 'KeyL' }), 10)
    expect(leads).toHaveBeenCalledTimes(1)
  })

  it('fires "?" for Shift+/ whether or not the binding names Shift', () => {
    const help = vi.fn()
    registerHotkey('?', help)
    dispatchKey(key({ key: '?', code: 'Slash', shiftKey: true }))
    resetHotkeys()
    registerHotkey('shift+?', help)
    dispatchKey(key({ key: '?', code: 'Slash', shiftKey: true }))
    expect(help).toHaveBeenCalledTimes(2)
  })

  it('matches punctuation by physical key on other layouts', () => {
    const toggle = vi.fn()
    registerHotkey('[', toggle)
    dispatchKey(key({ key: 'х', code: 'BracketLeft' }))
    expect(toggle).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['Ctrl+K elsewhere', false, { ctrlKey: true }, 1],
    ['Meta+K elsewhere', false, { metaKey: true }, 0],
    ['Command+K on Apple', true, { metaKey: true }, 1],
    ['Ctrl+K on Apple', true, { ctrlKey: true }, 0],
  ])('mod means the main modifier: %s', (_name, onApple, mods, times) => {
    apple = onApple
    const palette = vi.fn()
    registerHotkey('mod+k', palette)
    dispatchKey(key({ key: 'k', code: 'KeyK', ...mods }))
    expect(palette).toHaveBeenCalledTimes(times)
  })

  it('ignores auto-repeated presses and key presses while typing', () => {
    const slash = vi.fn()
    registerHotkey('/', slash)
    dispatchKey(key({ key: '/', code: 'Slash', repeat: true }))
    const input = document.createElement('input')
    document.body.append(input)
    const typed = key({ key: '/', code: 'Slash' })
    Object.defineProperty(typed, 'target', { value: input })
    dispatchKey(typed)
    expect(slash).not.toHaveBeenCalled()
    const checkbox = document.createElement('input')
    checkbox.type = 'checkbox'
    const onCheckbox = key({ key: '/', code: 'Slash' })
    Object.defineProperty(onCheckbox, 'target', { value: checkbox })
    dispatchKey(onCheckbox)
    expect(slash).toHaveBeenCalledTimes(1)
    input.remove()
  })

  it('lets a page binding win over a global one and suppresses the browser reaction', () => {
    const global = vi.fn()
    const page = vi.fn()
    registerHotkey('space', global)
    const remove = registerHotkey('space', page, { group: 'page' })
    registerHotkey('space', global) // newer, but global
    const e = key({ key: ' ', code: 'Space' })
    dispatchKey(e)
    expect(page).toHaveBeenCalledTimes(1)
    expect(global).not.toHaveBeenCalled()
    expect(e.defaultPrevented).toBe(true)
    remove()
    dispatchKey(key({ key: ' ', code: 'Space' }))
    expect(global).toHaveBeenCalledTimes(1)
  })

  it('skips bindings while a dialog is open unless they allow it', () => {
    const palette = vi.fn()
    const other = vi.fn()
    registerHotkey('mod+k', palette, { allowInDialogs: true })
    registerHotkey('/', other)
    const dialog = document.createElement('div')
    dialog.setAttribute('role', 'dialog')
    dialog.setAttribute('data-state', 'open')
    document.body.append(dialog)
    dispatchKey(key({ key: 'k', code: 'KeyK', ctrlKey: true }))
    dispatchKey(key({ key: '/', code: 'Slash' }))
    dialog.remove()
    expect(palette).toHaveBeenCalledTimes(1)
    expect(other).not.toHaveBeenCalled()
  })
})

describe('listing', () => {
  it('lists the labelled shortcuts that may fire, oldest first, each combination once, and follows removals', () => {
    let sidebar = true
    registerHotkey('mod+k', () => {}, { label: () => 'Palette' })
    registerHotkey('/', () => {}, { label: () => 'Search' })
    registerHotkey('space', () => {}) // a page key without a label is not listed
    const removeSidebar = registerHotkey('[', () => {}, { label: () => 'Sidebar', enabled: () => sidebar })
    registerHotkey('mod+k', () => {}, { label: () => 'Palette again' })
    const chord = registerHotkey('g l', () => {}, { label: () => 'Go to Leads' })
    expect(listHotkeys()).toEqual([
      { combo: 'mod+k', label: 'Palette' },
      { combo: '/', label: 'Search' },
      { combo: '[', label: 'Sidebar' },
      { combo: 'g l', label: 'Go to Leads' },
    ])
    sidebar = false
    chord()
    expect(listHotkeys().map((h) => h.combo)).toEqual(['mod+k', '/'])
    removeSidebar()
    sidebar = true
    expect(listHotkeys().map((h) => h.combo)).toEqual(['mod+k', '/'])
  })
})
