// The selects a screen draws beside its first rows (a table's filters and page size): their
// code loads once they are first drawn, so that it does not hold up the rows.
import { defineAsyncComponent } from 'vue'

export const SelectBoxLater = defineAsyncComponent(() => import('./SelectBox.vue'))
export const MultiSelectLater = defineAsyncComponent(() => import('./MultiSelect.vue'))
