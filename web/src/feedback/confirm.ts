// One promise-based question dialog for destructive or consequential steps.
//
//   import { askConfirm } from '@/feedback/confirm'
//
//   const answer = await askConfirm({
//     title: t('…'),                     // required
//     message: t('…'),                   // optional second line
//     confirmLabel, cancelLabel,         // default "Confirm" / "Cancel"
//     tone: 'danger',                    // 'primary' (default) or 'danger'
//     icon: IcTrash,                     // optional; default by tone
//     reason: 'required',                // 'none' (default), 'optional' or 'required'
//     reasonLabel, reasonPlaceholder,    // default "Reason" / "Tell them why. They will see this."
//     reasonChips: ['Too expensive', 'Chose another centre'],   // ready-made reasons, toggle chips
//     reasonOther: 'Other',              // one extra chip meaning "a reason not in the list"
//     reasonNotePlaceholder,             // placeholder while a ready-made chip is chosen
//     onConfirm: async (reason) => { … },  // optional; runs inside the dialog, which shows progress;
//                                          // when it throws the dialog stays open and nothing settles
//   })
//   if (!answer) return                  // cancelled (Cancel, Escape, a click outside): null
//   answer.reason                        // '' when no reason was asked
//
// The reason text: a ready-made chip alone gives the chip's text; a chip and a detail give
// "chip: detail"; the `reasonOther` chip or no chip give the trimmed typed text. With
// `reason: 'required'` the dialog refuses to confirm until a ready-made chip is chosen or
// some text is typed ("Write a reason").
//
// Requests queue up: only the first shows; the next shows once the first has closed.

import { markRaw, reactive, ref, type Component } from 'vue'

export type ConfirmTone = 'primary' | 'danger'
export type ReasonMode = 'none' | 'optional' | 'required'

export interface ConfirmRequest {
  title: string
  message?: string
  confirmLabel?: string
  cancelLabel?: string
  tone?: ConfirmTone
  reason?: ReasonMode
  reasonLabel?: string
  reasonPlaceholder?: string
  reasonChips?: readonly string[]
  reasonOther?: string
  reasonNotePlaceholder?: string
  icon?: Component
  onConfirm?: (reason: string) => unknown
}

export interface ConfirmAnswer {
  reason: string
}

export interface PendingConfirm {
  id: number
  request: ConfirmRequest
  settled: boolean
}

/** How long a settled request stays in the queue, so its dialog can close smoothly. */
export const SETTLE_DELAY_MS = 220

const state = reactive({ queue: [] as PendingConfirm[] })
const resolvers = new Map<number, (answer: ConfirmAnswer | null) => void>()
let counter = 0

/** Set by the first request; the root mounts the host from then on. */
export const confirmStarted = ref(false)

export function askConfirm(request: ConfirmRequest): Promise<ConfirmAnswer | null> {
  confirmStarted.value = true
  const id = ++counter
  return new Promise((resolve) => {
    resolvers.set(id, resolve)
    state.queue.push({ id, request: markRaw({ ...request }), settled: false })
  })
}

/** Answers a request once; later calls for the same id do nothing. */
export function settleConfirm(id: number, answer: ConfirmAnswer | null): void {
  const entry = state.queue.find((e) => e.id === id)
  const resolve = resolvers.get(id)
  if (!entry || entry.settled || !resolve) return
  entry.settled = true
  resolvers.delete(id)
  resolve(answer)
  setTimeout(() => {
    const at = state.queue.findIndex((e) => e.id === id)
    if (at >= 0) state.queue.splice(at, 1)
  }, SETTLE_DELAY_MS)
}

export const confirmQueue = {
  get first(): PendingConfirm | undefined {
    return state.queue[0]
  },
  get length(): number {
    return state.queue.length
  },
}

/** A ready-made chip is chosen (the free-reason chip does not count). */
export function presetChosen(chip: string | null, other?: string): boolean {
  return chip !== null && chip !== other
}

/** The reason sent for a chip choice and the typed text. */
export function reasonText(chip: string | null, text: string, other?: string): string {
  const typed = text.trim()
  if (presetChosen(chip, other)) return typed ? `${chip}: ${typed}` : chip!
  return typed
}

/** A required reason with neither a ready-made chip nor typed text. */
export function reasonMissing(mode: ReasonMode, chip: string | null, text: string, other?: string): boolean {
  return mode === 'required' && !presetChosen(chip, other) && text.trim() === ''
}
