// The lead overlays every page shares: the composer, the new-lead dialog and the
// follow-up dialog are mounted once by the frame and opened through this store;
// the lead drawer follows the address query `lead`.

import { defineStore } from 'pinia'
import { reactive } from 'vue'
import type { Router } from 'vue-router'
import { closeQueryKey, patchQuery } from '@orrinvale/kit'
import type { MessageChannel } from './reach'

export interface ComposerState {
  open: boolean
  leadId: number | null
  channel: MessageChannel | null
  templateId: number | null
  body: string
  /** Bumped on every opening, so an opening for the same lead starts afresh. */
  opening: number
}

export interface NewLeadState {
  open: boolean
  phone: string
  opening: number
}

export interface FollowUpState {
  open: boolean
  leadId: number | null
  taskId: number | null
  opening: number
}

export interface ComposerRequest {
  channel?: MessageChannel | null
  templateId?: number | null
  body?: string
}

export interface FollowUpRequest {
  leadId?: number | null
  taskId?: number | null
}

export const useOverlays = defineStore('lead-overlays', () => {
  const composer = reactive<ComposerState>({ open: false, leadId: null, channel: null, templateId: null, body: '', opening: 0 })
  const newLead = reactive<NewLeadState>({ open: false, phone: '', opening: 0 })
  const followUp = reactive<FollowUpState>({ open: false, leadId: null, taskId: null, opening: 0 })

  function openComposer(leadId: number | null, request: ComposerRequest = {}): void {
    composer.leadId = leadId
    composer.channel = request.channel ?? null
    composer.templateId = request.templateId ?? null
    composer.body = request.body ?? ''
    composer.opening++
    composer.open = true
  }

  function openNewLead(phone = ''): void {
    newLead.phone = phone
    newLead.opening++
    newLead.open = true
  }

  /** With nothing: a new follow-up without a lead; with a lead: new for it; with a follow-up: edit it. */
  function openFollowUp(request: FollowUpRequest = {}): void {
    followUp.leadId = request.leadId ?? null
    followUp.taskId = request.taskId ?? null
    followUp.opening++
    followUp.open = true
  }

  return { composer, newLead, followUp, openComposer, openNewLead, openFollowUp }
})

export type OverlaysStore = ReturnType<typeof useOverlays>

/** Opens a lead's drawer on top of the current page, as a new history entry (Back closes it). */
export function openLead(router: Router, id: number): Promise<void> {
  return patchQuery(router, { lead: String(id) }, true)
}

/** Closes the drawer: back when that undoes the opening, else the query is dropped. */
export function closeLead(router: Router): Promise<unknown> {
  return closeQueryKey(router, 'lead')
}

/** The drawer's lead id from the address, or null when the query holds no whole number. */
export function leadIdFromQuery(raw: unknown): number | null {
  const v = Array.isArray(raw) ? raw[0] : raw
  if (typeof v !== 'string' || !/^\d+$/.test(v)) return null
  const n = Number(v)
  return Number.isSafeInteger(n) && n > 0 ? n : null
}
