// Every option a chooser has seen, by value, so a chosen value keeps its label.
import { shallowReactive, watch, type WatchSource } from 'vue'
import type { OptionValue, SelectOption } from './options'

export function useRememberedOptions(...sources: WatchSource<SelectOption[] | SelectOption | null | undefined>[]) {
  const known = shallowReactive(new Map<OptionValue, SelectOption>())
  const add = (list: SelectOption[] | SelectOption | null | undefined) => {
    if (!list) return
    for (const o of Array.isArray(list) ? list : [list]) known.set(o.value, o)
  }
  for (const s of sources) watch(s, add, { immediate: true })
  return { known, add }
}
