import type { CsvColumn } from './csv'

// Methods, not function members: a column of some row type still fits where any column is taken.
export interface TableColumn<R = unknown> {
  id: string
  header: string
  value?(row: R): unknown
  csv?(row: R): unknown
  format?(value: unknown, row: R): string
  sortable?: boolean | string
  hideable?: boolean
  width?: number
  minWidth?: number
  align?: 'start' | 'end' | 'center'
  numeric?: boolean
  sticky?: boolean
  hint?: string
}

export function cellValue<R>(col: TableColumn<R>, row: R): unknown {
  return col.value ? col.value(row) : (row as Record<string, unknown>)?.[col.id]
}

export function sortKeyOf(col: TableColumn): string | null {
  if (!col.sortable) return null
  return typeof col.sortable === 'string' ? col.sortable : col.id
}

export interface PageCsv<R = unknown> {
  name: string
  columns: CsvColumn<R>[]
  rows: R[]
}

/** Selecting with Shift: every row from the anchor to the target takes the opposite of the target's state. */
export function rangeSelection(keys: string[], anchor: string | null, target: string, isSelected: (k: string) => boolean) {
  const to = keys.indexOf(target)
  const from = anchor === null ? -1 : keys.indexOf(anchor)
  const flag = !isSelected(target)
  if (from < 0 || to < 0) return { keys: [target], flag }
  const [a, b] = from <= to ? [from, to] : [to, from]
  return { keys: keys.slice(a, b + 1), flag }
}
