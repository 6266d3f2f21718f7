// Where to go after signing in: only a path of this page ("/…", never "//…").
export function safeNext(next: unknown): string | null {
  const v = Array.isArray(next) ? next[0] : next
  return typeof v === 'string' && v.startsWith('/') && !v.startsWith('//') && !v.startsWith('/\\') ? v : null
}
