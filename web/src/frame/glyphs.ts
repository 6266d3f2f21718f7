// The frame's own symbols that the icon set does not carry: sync states, the side
// navigation's collapse button and the account menu's rows.
import { defineIcon } from '@orrinvale/kit'

const CLOUD = 'M7 18.5a4.5 4.5 0 0 1-.6-9A6 6 0 0 1 17.8 9.6 4.5 4.5 0 0 1 17 18.5z'

export const CloudCheckIcon = defineIcon('CloudCheckIcon', `${CLOUD}|M9.5 13.6l1.8 1.8 3.4-3.6`)
export const CloudAlertIcon = defineIcon('CloudAlertIcon', `${CLOUD}|M12 10.5v3|M12 16h.01`)
export const PanelCloseIcon = defineIcon('PanelCloseIcon', 'r:3.5,4.5,17,15,2.5|M9 4.5v15|M15.5 10l-2 2 2 2')
export const PanelOpenIcon = defineIcon('PanelOpenIcon', 'r:3.5,4.5,17,15,2.5|M9 4.5v15|M13.5 10l2 2-2 2')
export const KeyboardIcon = defineIcon('KeyboardIcon', 'r:2.5,6,19,12,2.5|M6.5 10h.01|M10 10h.01|M13.5 10h.01|M17 10h.01|M8 14.5h8')
export const PaletteIcon = defineIcon(
  'PaletteIcon',
  'M12 3.5a8.5 8.5 0 0 0 0 17c1.1 0 1.6-.8 1.6-1.6 0-.9-.7-1.3-.7-2.1 0-.9.7-1.5 1.6-1.5h1.9a4.1 4.1 0 0 0 4.1-4.1C20.5 7 16.7 3.5 12 3.5z|c:7.8,11,1|c:10.5,7.4,1|c:15,7.6,1',
)
export const RowsIcon = defineIcon('RowsIcon', 'r:3.5,4.5,17,6,2|r:3.5,13.5,17,6,2')
export const LanguagesIcon = defineIcon('LanguagesIcon', 'M4 5.5h8|M8 3.5v2|M10.5 5.5c-.8 3.6-3 6.4-6 8|M6 9c1 1.8 2.6 3.2 4.5 4|M12.5 20.5l3.5-9 3.5 9|M13.7 17.5h4.6')
export const GridIcon = defineIcon('GridIcon', 'r:4,4,6.5,6.5,1.5|r:13.5,4,6.5,6.5,1.5|r:4,13.5,6.5,6.5,1.5|r:13.5,13.5,6.5,6.5,1.5')
export const SearchOffIcon = defineIcon('SearchOffIcon', 'c:11,11,6.5|M20 20l-4.4-4.4|M8.6 8.6l4.8 4.8|M13.4 8.6l-4.8 4.8')
