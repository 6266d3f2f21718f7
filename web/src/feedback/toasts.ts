// Short messages in a corner of the window. At most four at once; a toast made with
// the id of a shown one takes its place and restarts its timer. A toast under the
// pointer or holding the keyboard focus keeps its timer stopped.

import { reactive } from 'vue'

export type ToastTone = 'success' | 'error' | 'info' | 'warning'

export interface ToastAction {
  label: string
  onClick: () => void
}

export interface Toast {
  id: string
  tone: ToastTone
  title: string
  description?: string
  action?: ToastAction
  duration: number
  createdAt: number
}

/** What keeps a toast's timer stopped: the pointer resting on it, or the focus inside it. */
export type ToastHold = 'pointer' | 'focus'

export interface ToastOptions {
  id?: string
  description?: string | null
  action?: ToastAction
  duration?: number
}

const MAX_SHOWN = 4
const state = reactive({ list: [] as Toast[] })
const timers = new Map<string, ReturnType<typeof setTimeout>>()
const holds = new Map<string, Set<ToastHold>>()
let counter = 0

function stopTimer(id: string) {
  const t = timers.get(id)
  if (t !== undefined) clearTimeout(t)
  timers.delete(id)
}

function startTimer(toast: Toast) {
  stopTimer(toast.id)
  if (toast.duration > 0) timers.set(toast.id, setTimeout(() => dismiss(toast.id), toast.duration))
}

function make(tone: ToastTone, title: string, options: ToastOptions = {}): string {
  const id = options.id ?? `toast-${++counter}`
  const duration = options.duration ?? (options.action ? 5000 : tone === 'error' ? 6000 : 4000)
  const toast: Toast = {
    id,
    tone,
    title,
    description: options.description ?? undefined,
    action: options.action,
    duration,
    createdAt: Date.now(),
  }
  const at = state.list.findIndex((t) => t.id === id)
  if (at >= 0) state.list.splice(at, 1, toast)
  else state.list.push(toast)
  while (state.list.length > MAX_SHOWN) dismiss(state.list[0].id)
  if (!holds.get(id)?.size) startTimer(toast)
  return id
}

export function dismiss(id: string): void {
  stopTimer(id)
  holds.delete(id)
  const at = state.list.findIndex((t) => t.id === id)
  if (at >= 0) state.list.splice(at, 1)
}

export const toasts = {
  get list(): readonly Toast[] {
    return state.list
  },
  success: (title: string, options?: ToastOptions) => make('success', title, options),
  error: (title: string, options?: ToastOptions) => make('error', title, options),
  info: (title: string, options?: ToastOptions) => make('info', title, options),
  warning: (title: string, options?: ToastOptions) => make('warning', title, options),
  dismiss,
  /** The pointer rests on a toast, or the focus went into it: hold its timer. */
  hold: (id: string, why: ToastHold = 'pointer') => {
    if (!state.list.some((x) => x.id === id)) return
    holds.set(id, (holds.get(id) ?? new Set()).add(why))
    stopTimer(id)
  },
  /** The pointer left, or the focus: once nothing holds it, the toast gets its full time again. */
  release: (id: string, why: ToastHold = 'pointer') => {
    const held = holds.get(id)
    held?.delete(why)
    if (held?.size) return
    holds.delete(id)
    const t = state.list.find((x) => x.id === id)
    if (t) startTimer(t)
  },
}

export function useToasts() {
  return toasts
}
