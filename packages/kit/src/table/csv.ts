// Spreadsheet export: the CSV text, the file name and the download.

export interface CsvColumn<R = unknown> {
  key: string
  label: string
  value?(row: R): unknown
}

export interface CsvOptions {
  delimiter?: string
  bom?: boolean
}

const PLAIN_NUMBER = /^[+-]?\d+(\.\d+)?$/

/** One cell: formula-looking text is neutralised with a leading quote, then quoted when needed. */
export function csvCell(value: unknown, delimiter = ','): string {
  let text: string
  if (value === null || value === undefined) text = ''
  else if (value instanceof Date) text = Number.isNaN(value.getTime()) ? '' : value.toISOString()
  else text = String(value)
  if (/^[=+\-@\t\r]/.test(text) && !PLAIN_NUMBER.test(text)) text = `'${text}`
  if (text.includes(delimiter) || /["\r\n]/.test(text)) text = `"${text.replace(/"/g, '""')}"`
  return text
}

export function toCsv<R>(columns: CsvColumn<R>[], rows: R[], options: CsvOptions = {}): string {
  const d = options.delimiter ?? ','
  const lines = [columns.map((c) => csvCell(c.label, d)).join(d)]
  for (const row of rows) {
    lines.push(
      columns.map((c) => csvCell(c.value ? c.value(row) : (row as Record<string, unknown>)?.[c.key], d)).join(d),
    )
  }
  return (options.bom === false ? '' : '\ufeff') + lines.join('\r\n') + '\r\n'
}

export function exportFileName(name: string, ext: string): string {
  let base = (name ?? '')
    .replace(/[\\/:*?"<>|]+/g, '-')
    .replace(/\s+/g, ' ')
    .trim()
  if (!base) base = 'export'
  return `${base}.${ext.replace(/^\./, '')}`
}

export function downloadFile(fileName: string, data: string | Blob, type = 'text/csv;charset=utf-8'): void {
  const blob = typeof data === 'string' ? new Blob([data], { type }) : data
  const url = URL.createObjectURL(blob)
  const a = document.createElement('a')
  a.href = url
  a.download = fileName
  a.rel = 'noopener'
  a.style.display = 'none'
  document.body.appendChild(a)
  a.click()
  a.remove()
  setTimeout(() => URL.revokeObjectURL(url), 1000)
}

export function dataUrlToBlob(dataUrl: string): Blob {
  const comma = dataUrl.indexOf(',')
  const header = comma < 0 ? dataUrl : dataUrl.slice(0, comma)
  const payload = comma < 0 ? '' : dataUrl.slice(comma + 1)
  const m = /^data:([^;,]*)/.exec(header)
  const type = (m && m[1]) || 'application/octet-stream'
  if (header.endsWith(';base64')) {
    const bin = atob(payload)
    const bytes = new Uint8Array(bin.length)
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i)
    return new Blob([bytes], { type })
  }
  return new Blob([new TextEncoder().encode(decodeURIComponent(payload))], { type })
}
