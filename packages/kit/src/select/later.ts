// The selects, segmented controls, check boxes and search boxes a screen draws beside its
// first rows or figures (a table's search, filters, page size and selection, a period or
// view switch): their code loads once they are first drawn, and a start-up may hold them
// back until its first screen's data are in, so that they never hold up the rows.
import { defineAsyncComponent, h, type Component, type FunctionalComponent } from 'vue'
import { held } from './hold'

export { holdLater } from './hold'

function later<T extends Component>(loader: () => Promise<{ default: T }>): T {
  const inner = defineAsyncComponent(loader)
  const drawn: FunctionalComponent = (_props, { attrs, slots }) => (held.value ? null : h(inner, attrs, slots))
  drawn.inheritAttrs = false
  return drawn as unknown as T
}

export const SelectBoxLater = later(() => import('./SelectBox.vue'))
export const MultiSelectLater = later(() => import('./MultiSelect.vue'))
export const SegmentedControlLater = later(() => import('../components/SegmentedControl.vue'))
// a table's selection boxes: their column keeps its width until they come
export const CheckBoxLater = later(() => import('../components/CheckBox.vue'))
// a register's search box, beside its filters
export const TextInputLater = later(() => import('../components/TextInput.vue'))
