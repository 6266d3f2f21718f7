// The kinds of a call script's step with their look, and the double-brace placeholders a
// script line may hold: shared by the call screens and the script library.
import type { Component } from 'vue'
import { IcCall, IcChat, IcCheck, IcHelp } from '@orrinvale/kit'

export const STEP_KINDS = ['say', 'ask', 'listen', 'close'] as const
export type StepKind = (typeof STEP_KINDS)[number]

export const STEP_KIND_LOOK: Record<StepKind, { icon: Component; color: string }> = {
  say: { icon: IcChat, color: 'var(--c-primary)' },
  ask: { icon: IcHelp, color: 'var(--c-warning)' },
  listen: { icon: IcCall, color: 'var(--c-success)' },
  close: { icon: IcCheck, color: 'var(--c-ember)' },
}

/** A step of an unknown kind is drawn as `say`. */
export function stepKindOf(kind: unknown): StepKind {
  return (STEP_KINDS as readonly unknown[]).includes(kind) ? (kind as StepKind) : 'say'
}

export const stepKindLabel = (kind: StepKind) => `crm.calls.stepKind.${kind}`

export const PLACEHOLDER_KEYS = ['name', 'student', 'course', 'price', 'centre', 'manager'] as const
export type PlaceholderKey = (typeof PLACEHOLDER_KEYS)[number]

/** A placeholder as it is inserted: no blanks inside the braces. */
export const placeholderText = (key: string) => `{{${key}}}`

// Blanks are allowed inside the braces; keys are lower-case letters and underscores.
const PLACEHOLDER = /\{\{\s*([a-z_]+)\s*\}\}/g

export type SampleValues = Record<string, string>

/** Every placeholder with a value is replaced; one without stays as written. */
export function fillPlaceholders(text: string, values: SampleValues): string {
  return text.replace(PLACEHOLDER, (whole, key: string) => (Object.hasOwn(values, key) ? values[key] : whole))
}

export interface TextRun {
  text: string
  /** The placeholder's key when the run is one. */
  key?: string
}

/** Cuts a text into plain runs and placeholder runs, in order. */
export function splitPlaceholders(text: string): TextRun[] {
  const runs: TextRun[] = []
  let at = 0
  for (const m of text.matchAll(PLACEHOLDER)) {
    const start = m.index ?? 0
    if (start > at) runs.push({ text: text.slice(at, start) })
    runs.push({ text: m[0], key: m[1] })
    at = start + m[0].length
  }
  if (at < text.length) runs.push({ text: text.slice(at) })
  return runs
}
