// Which files a drop area takes: by extension (".csv") or media type ("text/csv", "image/*").
import { formatBytes, type Lang } from '../format/number'

export function fileAccepted(file: { name: string; type: string }, accept: string | null | undefined): boolean {
  const rules = (accept ?? '')
    .split(',')
    .map((r) => r.trim().toLowerCase())
    .filter(Boolean)
  if (!rules.length) return true
  const name = file.name.toLowerCase()
  const type = (file.type || '').toLowerCase()
  return rules.some((r) => {
    if (r.startsWith('.')) return name.endsWith(r)
    if (r.endsWith('/*')) return type.startsWith(r.slice(0, -1))
    return type === r
  })
}

export type FileRefusal = { kind: 'tooBig'; name: string; size: string } | { kind: 'wrongType'; name: string } | { kind: 'tooMany'; n: number }

export interface FilePick<F> {
  files: F[]
  refused: FileRefusal[]
}

/** Sorts offered files into the kept ones and the refusals shown under the zone. */
export function pickFiles<F extends { name: string; type: string; size: number }>(
  offered: F[],
  current: F[],
  o: { accept?: string | null; multiple: boolean; maxSize: number; maxFiles: number; lang: Lang },
): FilePick<F> {
  const refused: FileRefusal[] = []
  const ok: F[] = []
  for (const f of offered) {
    if (!fileAccepted(f, o.accept)) refused.push({ kind: 'wrongType', name: f.name })
    else if (f.size > o.maxSize) refused.push({ kind: 'tooBig', name: f.name, size: formatBytes(o.maxSize, o.lang) })
    else ok.push(f)
  }
  if (!o.multiple) return { files: ok.slice(0, 1), refused }
  const all = [...current, ...ok]
  if (all.length > o.maxFiles) refused.push({ kind: 'tooMany', n: o.maxFiles })
  return { files: all.slice(0, o.maxFiles), refused }
}
