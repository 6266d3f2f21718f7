// What the page and its build (web/bundle-texts.ts) agree on about loading the texts.

/** The bundles the start-up loads before the first screen: the frame's. */
export const FIRST_BUNDLES = ['common', 'shell'] as const

/** The name under which the start-up hands `needBundles` to the built chunks. */
export const TEXTS_HOOK = '__orrinvaleTexts'
