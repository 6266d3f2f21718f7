// The lead as the register and the board receive it: the row joined with the names of
// its stage, source, course and owner and two counters.

export interface LeadView {
  id: number
  full_name: string
  phone: string
  email?: string | null
  contact_kind?: string
  student_name?: string | null
  course_id?: number | null
  source_id?: number | null
  stage_id: number
  owner_id?: number | null
  score?: number | null
  temperature?: string | null
  value?: number | null
  tags?: unknown
  lost_reason?: string | null
  created_at: string
  updated_at?: string
  stage_changed_at?: string | null
  last_contact_at?: string | null
  next_action_at?: string | null
  stage_key: string
  stage_name: string
  stage_kind: string
  stage_color?: string | null
  source_name?: string | null
  course_name?: string | null
  owner_name?: string | null
  unread?: number
  open_tasks?: number
  [key: string]: unknown
}

export interface LeadPage {
  items: LeadView[]
  total: number
}

/** The text members of a lead's tags (anything else stored there is ignored). */
export function leadTags(lead: Pick<LeadView, 'tags'>): string[] {
  return Array.isArray(lead.tags) ? lead.tags.filter((t): t is string => typeof t === 'string') : []
}

/** The learner's name and the course name, those present, joined by " · ". */
export function leadSubtitle(lead: Pick<LeadView, 'student_name' | 'course_name'>): string {
  return [lead.student_name, lead.course_name].filter((p): p is string => !!p).join(' \u00b7 ')
}
