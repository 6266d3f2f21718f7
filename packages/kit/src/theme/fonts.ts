// The faces a first screen draws with, asked for as the page starts. A face first met
// while the screen lays itself out is not in yet: the text is laid out in a stand-in (each
// family of the stack looked up in the system, 20–40 ms of that first layout) and again
// when the face arrives, which moves the text once more.
import type { Lang } from '../format/number'

const LATIN: ReadonlyArray<readonly [font: string, sample: string]> = [
  ['400 1em "Figtree Variable"', 'a'],
  ['560 1em "Fraunces Variable"', 'a'],
]
const CYRILLIC: ReadonlyArray<readonly [font: string, sample: string]> = [
  ['400 1em "Onest Variable"', 'я'],
  ['560 1em "OrrinVale Display Cyrillic"', 'я'],
]

/** Starts loading the sans and display faces of the language's script (Russian also shows Latin: digits, names). */
export function startFonts(lang: Lang): void {
  const fonts = typeof document === 'undefined' ? undefined : document.fonts
  if (!fonts?.load) return
  for (const [font, sample] of lang === 'ru' ? [...LATIN, ...CYRILLIC] : LATIN) {
    // a face that fails keeps its stand-in, as it would have anyway
    fonts.load(font, sample).catch(() => {})
  }
}
