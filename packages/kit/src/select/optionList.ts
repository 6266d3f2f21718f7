// The searchable list of the combo box and the multiple choice, in a chunk of its own: it
// loads when one of them is first pointed at, focused or opened, and their popover opens
// once it is in.
import { lazyComponent } from '../components/lazy'

export const optionList = lazyComponent(() => import('./OptionList.vue'))

export function loadOptionList(): void {
  optionList.load().catch(() => {})
}
