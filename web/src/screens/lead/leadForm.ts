// The lead details form shared by the new-lead and edit dialogs: its working copy,
// the two checks made before sending, and the record the core receives.

import type { Lead, LeadInput } from '../../api'

export interface LeadFormValue {
  full_name: string
  phone: string
  contact_kind: 'parent' | 'student'
  student_name: string
  student_age: number | null
  course_id: number | null
  source_id: number | null
  owner_id: number | null
  language: string
  email: string
  school: string
  district: string
  app_installed: boolean
  note: string
}

export const LEAD_LANGUAGES = ['uz', 'ru', 'en'] as const

export function blankLead(phone = '', ownerId: number | null = null): LeadFormValue {
  return {
    full_name: '',
    phone,
    contact_kind: 'parent',
    student_name: '',
    student_age: null,
    course_id: null,
    source_id: null,
    owner_id: ownerId,
    language: 'uz',
    email: '',
    school: '',
    district: '',
    app_installed: false,
    note: '',
  }
}

const text = (v: unknown) => (typeof v === 'string' ? v : '')
const id = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null)

/** The form filled from a lead view; missing texts become empty fields. */
export function leadToForm(lead: Partial<Lead>): LeadFormValue {
  return {
    full_name: text(lead.full_name),
    phone: text(lead.phone),
    contact_kind: lead.contact_kind === 'student' ? 'student' : 'parent',
    student_name: text(lead.student_name),
    student_age: id(lead.student_age),
    course_id: id(lead.course_id),
    source_id: id(lead.source_id),
    owner_id: id(lead.owner_id),
    language: text(lead.language) || 'uz',
    email: text(lead.email),
    school: text(lead.school),
    district: text(lead.district),
    app_installed: lead.app_installed === true,
    note: text(lead.note),
  }
}

export type LeadFormErrors = Partial<Record<'full_name' | 'phone', 'name' | 'phone' | 'phoneShort'>>

export const COMPLETE_PHONE = /^\+998\d{9}$/

export function checkLead(f: LeadFormValue): LeadFormErrors {
  const e: LeadFormErrors = {}
  if (f.full_name.trim() === '') e.full_name = 'name'
  if (f.phone === '') e.phone = 'phone'
  else if (!COMPLETE_PHONE.test(f.phone)) e.phone = 'phoneShort'
  return e
}

const orNull = (v: string) => (v.trim() === '' ? null : v.trim())

/** The record sent to the core; the owner only from the new-lead dialog. */
export function leadRecord(f: LeadFormValue, withOwner: boolean): LeadInput {
  const r: LeadInput = {
    full_name: f.full_name.trim(),
    phone: f.phone,
    email: orNull(f.email),
    school: orNull(f.school),
    district: orNull(f.district),
    contact_kind: f.contact_kind,
    student_name: f.contact_kind === 'parent' ? orNull(f.student_name) : null,
    student_age: f.student_age,
    course_id: f.course_id,
    source_id: f.source_id,
    language: f.language,
    app_installed: f.app_installed,
    note: f.note.trim(),
  }
  if (withOwner) r.owner_id = f.owner_id
  return r
}
