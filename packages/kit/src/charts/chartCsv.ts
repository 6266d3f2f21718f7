// What a chart card offers as a CSV file: a small module, so that a card's export does not
// bring the chart options' code.
import type { CsvColumn } from '../table/csv'

export interface ChartCsv<R = unknown> {
  filename: string
  columns: CsvColumn<R>[]
  rows: R[]
}

export function csvOf<R>(filename: string, columns: CsvColumn<R>[], rows: R[]): ChartCsv<R> {
  return { filename, columns, rows }
}
