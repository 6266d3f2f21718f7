// Plugs the page's translator into the widget kit and starts the appearance watchers.

import { setActivePinia, type Pinia } from 'pinia'
import { setKitI18n, watchAppearance } from '@orrinvale/kit'
import { currentLanguage, translate } from '../i18n'

export function connectKit(): void {
  setKitI18n({ translate: (key, named, count) => translate(key, named, count), language: currentLanguage })
}

/** The ui store lives in the page's pinia; the watchers follow it for the page's life. */
export function startAppearance(pinia: Pinia): void {
  setActivePinia(pinia)
  watchAppearance()
}
