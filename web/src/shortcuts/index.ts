// The shortcut registry lives here; key labels, KbdKey and the interactive-element test
// come from the kit, which its own widgets share.
export * from './registry'
export { KbdKey, comboLabels, isApplePlatform, isInsideInteractive, keyLabel } from '@orrinvale/kit'
