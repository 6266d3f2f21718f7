// The question mark in a shield: the confirmation dialog's icon for a step that is not a deletion.
import { defineIcon } from '@orrinvale/kit'

export const IcShieldQuestion = defineIcon(
  'IcShieldQuestion',
  'M12 3.5l7 2.8v5.4c0 4.4-3 7.6-7 8.8-4-1.2-7-4.4-7-8.8V6.3z|M10 9.6a2.1 2.1 0 1 1 2.9 1.9c-.5.2-.9.7-.9 1.3v.4|M12 15.6h.01',
)
