// Runs work once the next frame has been painted, or once the page has a quiet moment.
// Each returns a function that cancels it.

/** Runs `run` just after the next frame is painted. */
export function afterPaint(run: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined
  const frame = window.requestAnimationFrame(() => (timer = setTimeout(run)))
  return () => {
    window.cancelAnimationFrame(frame)
    clearTimeout(timer)
  }
}

/** Runs work nobody waits for in a quiet moment; web views without idle callbacks run it after the next painted frame. */
export function whenIdle(run: () => void, timeoutMs?: number): () => void {
  if (typeof window.requestIdleCallback === 'function') {
    const id = window.requestIdleCallback(() => run(), timeoutMs === undefined ? undefined : { timeout: timeoutMs })
    return () => window.cancelIdleCallback(id)
  }
  return afterPaint(run)
}
