// The option record shared by every chooser, and the one search rule they all use.
import type { Component } from 'vue'

export type OptionValue = string | number

export interface SelectOption {
  value: OptionValue
  label: string
  description?: string
  keywords?: string[]
  group?: string
  disabled?: boolean
  icon?: Component
  color?: string
  avatar?: { name: string; src?: string | null }
}

export interface OptionGroup {
  group: string | undefined
  options: SelectOption[]
}

export const CREATE_VALUE = '__create__'

/** The text value a select speaks for an option value (a number and its digits stay apart). */
export const optionKey = (v: OptionValue): string => `${typeof v}:${v}`

/** Case-folded, accent-free and apostrophe-free, so Oʻzbek, O'zbek and Ozbek meet. */
export function normalizeSearch(text: string | null | undefined): string {
  return (text ?? '')
    .toLocaleLowerCase()
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/[\u2018\u2019\u02bb\u02bc'`]/g, '')
}

export function matchesQuery(option: SelectOption, query: string): boolean {
  const q = normalizeSearch(query).trim()
  if (!q) return true
  const hay = normalizeSearch([option.label, option.description ?? '', ...(option.keywords ?? [])].join(' '))
  return q.split(/\s+/).every((term) => hay.includes(term))
}

/** Groups in the order each is first met; options keep their list order. */
export function groupOptions(options: SelectOption[]): OptionGroup[] {
  const groups: OptionGroup[] = []
  const byName = new Map<string | undefined, OptionGroup>()
  for (const o of options) {
    const key = o.group || undefined
    let g = byName.get(key)
    if (!g) {
      g = { group: key, options: [] }
      byName.set(key, g)
      groups.push(g)
    }
    g.options.push(o)
  }
  return groups
}

/** Whether a create row is offered for a query. */
export function offersCreate(creatable: boolean, query: string, shown: SelectOption[]): boolean {
  const q = query.trim()
  if (!creatable || !q) return false
  const nq = normalizeSearch(q)
  return !shown.some((o) => normalizeSearch(o.label) === nq)
}
