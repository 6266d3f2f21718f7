// What the live call shows one after another: a said line, the family's listening dots, its
// answer, the hint. Each action waits for the one before; a new call starts an empty queue,
// and nothing queued runs once the call's screen is gone.
import { getCurrentScope, onScopeDispose } from 'vue'

export type DisplayAction = () => void | Promise<void>

/**
 * Actions run strictly one after another, each when the previous one has finished. After
 * `stop()` nothing queued runs any more.
 */
export class DisplayQueue {
  private tail: Promise<void> = Promise.resolve()
  private stopped = false

  push(action: DisplayAction): void {
    this.tail = this.tail.then(async () => {
      if (this.stopped) return
      try {
        await action()
      } catch {
        // one failing display step does not hold back the next
      }
    })
  }

  /** Resolves when everything queued so far has run, or after `ms` at the latest. */
  drained(ms: number): Promise<void> {
    return Promise.race([this.tail, new Promise<void>((r) => setTimeout(r, ms))])
  }

  stop(): void {
    this.stopped = true
  }
}

export interface DisplayQueueHandle {
  push(action: DisplayAction): void
  /** Waits until what is queued has been shown, `ms` at the longest. */
  drained(ms: number): Promise<void>
  /** Drops what is still queued and starts an empty queue (a new call). */
  reset(): void
  /** Drops what is still queued; nothing pushed later runs. */
  stop(): void
}

export function useDisplayQueue(): DisplayQueueHandle {
  let queue = new DisplayQueue()
  const handle: DisplayQueueHandle = {
    push: (action) => queue.push(action),
    drained: (ms) => queue.drained(ms),
    reset() {
      queue.stop()
      queue = new DisplayQueue()
    },
    stop: () => queue.stop(),
  }
  if (getCurrentScope()) onScopeDispose(() => queue.stop())
  return handle
}

export const pause = (ms: number) => new Promise<void>((r) => setTimeout(r, ms))
