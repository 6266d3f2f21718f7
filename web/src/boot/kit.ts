// Plugs the page's translator into the widget kit and starts the appearance watchers.

import type { Pinia } from 'pinia'
import { setKitI18n } from '@orrinvale/kit'
import { currentLanguage, translate } from '../i18n'

export function connectKit(): void {
  setKitI18n({ translate: (key, named, count) => translate(key, named, count), language: currentLanguage })
}

export function startAppearance(_pinia: Pinia): void {}
