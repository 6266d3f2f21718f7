// Runs work nobody waits for once the page has a quiet moment. Web views without idle
// callbacks run it after the next painted frame instead. Returns a function that cancels it.
export function whenIdle(run: () => void, timeoutMs?: number): () => void {
  if (typeof window.requestIdleCallback === 'function') {
    const id = window.requestIdleCallback(() => run(), timeoutMs === undefined ? undefined : { timeout: timeoutMs })
    return () => window.cancelIdleCallback(id)
  }
  let timer: ReturnType<typeof setTimeout> | undefined
  const frame = window.requestAnimationFrame(() => (timer = setTimeout(run)))
  return () => {
    window.cancelAnimationFrame(frame)
    clearTimeout(timer)
  }
}
