// The script editor's working copy: new steps and objections, moving and removing
// steps with the selection, the unsaved-changes test and what a save sends.

import type { Script, ScriptInput, ScriptObjection as StoredObjection, ScriptStep as StoredStep } from '../../api'

export const SCRIPT_PURPOSES = ['first_call', 'trial_invite', 'follow_up', 'payment', 'win_back', 'inbound'] as const

/** A step as the editor holds it: every line present, the optional ones null when empty. */
export type ScriptStep = Required<StoredStep>
export type ScriptObjection = Required<StoredObjection>

export interface ScriptFormState {
  id: number | null
  name: string
  purpose: string
  description: string
  language: string
  active: boolean
  steps: ScriptStep[]
  objections: ScriptObjection[]
}

/** Ids of items made on this page: prefix, the time in base 36 and a page-wide counter. */
let counter = 0
export function itemId(prefix: 's' | 'o', now = Date.now()): string {
  return prefix + now.toString(36) + (counter++).toString(36)
}

export function newStep(): ScriptStep {
  return { id: itemId('s'), title: '', kind: 'say', say: '', tip: null, expects: null, client_says: null }
}

export function newObjection(): ScriptObjection {
  return { id: itemId('o'), trigger: '', reply: '', tip: null }
}

export function newScriptForm(): ScriptFormState {
  return { id: null, name: '', purpose: 'first_call', description: '', language: 'en', active: true, steps: [newStep()], objections: [] }
}

const text = (v: unknown) => (typeof v === 'string' ? v : '')
// An empty optional line is null, so clearing a field never counts as a change.
const textOrNull = (v: unknown) => (typeof v === 'string' && v !== '' ? v : null)

/** The form for a script as the core answers it; unknown keys of its items are kept. */
export function scriptForm(record: Script): ScriptFormState {
  const items = (v: unknown): Array<Record<string, unknown>> => (Array.isArray(v) ? v.filter((x) => x && typeof x === 'object') : [])
  return {
    id: typeof record.id === 'number' ? record.id : null,
    name: text(record.name),
    purpose: text(record.purpose) || 'first_call',
    description: text(record.description),
    language: text(record.language) || 'en',
    active: record.active !== false,
    steps: items(record.steps).map((s) => ({
      ...s,
      id: text(s.id),
      title: text(s.title),
      kind: text(s.kind) || 'say',
      say: text(s.say),
      tip: textOrNull(s.tip),
      expects: textOrNull(s.expects),
      client_says: textOrNull(s.client_says),
    })),
    objections: items(record.objections).map((o) => ({
      ...o,
      id: text(o.id),
      trigger: text(o.trigger),
      reply: text(o.reply),
      tip: textOrNull(o.tip),
    })),
  }
}

export const snapshotOf = (form: ScriptFormState) => JSON.stringify(form)

/** Swaps an item with its neighbour; answers the item's new index (unchanged at an end). */
export function moveItem<T>(list: T[], index: number, by: -1 | 1): number {
  const to = index + by
  if (index < 0 || index >= list.length || to < 0 || to >= list.length) return index
  ;[list[index], list[to]] = [list[to], list[index]]
  return to
}

/** Removes a step (never the only one) and answers the selection, kept within the list. */
export function removeStep(steps: ScriptStep[], index: number, selected: number): number {
  if (steps.length <= 1 || index < 0 || index >= steps.length) return selected
  steps.splice(index, 1)
  const next = index < selected ? selected - 1 : selected
  return Math.min(next, steps.length - 1)
}

export type ScriptProblem = 'name' | 'line' | null

export function scriptProblem(form: ScriptFormState): ScriptProblem {
  if (form.name.trim() === '') return 'name'
  if (!form.steps.some((s) => s.say.trim() !== '')) return 'line'
  return null
}

const trimmedOrNull = (v: string | null) => {
  const t = (v ?? '').trim()
  return t === '' ? null : t
}

export function scriptPayload(form: ScriptFormState): ScriptInput {
  const out: ScriptInput = {
    name: form.name.trim(),
    purpose: form.purpose,
    description: form.description.trim(),
    language: form.language,
    active: form.active,
    steps: form.steps.map((s) => ({
      ...s,
      title: s.title.trim(),
      say: s.say.trim(),
      tip: trimmedOrNull(s.tip),
      expects: trimmedOrNull(s.expects),
      client_says: trimmedOrNull(s.client_says),
    })),
    objections: form.objections
      .filter((o) => o.trigger.trim() !== '' || o.reply.trim() !== '')
      .map((o) => ({ ...o, trigger: o.trigger.trim(), reply: o.reply.trim(), tip: trimmedOrNull(o.tip) })),
  }
  if (form.id !== null) out.id = form.id
  return out
}

/** The tone of a script's success bar; neutral until it has been used. */
export function successTone(usage: number, rate: number): 'success' | 'warning' | 'danger' | 'neutral' {
  if (!usage) return 'neutral'
  return rate >= 50 ? 'success' : rate >= 30 ? 'warning' : 'danger'
}
