// Small readings of a lead shared by the register, the board and the card.

import type { Lead } from '../../api'

/** The text members of a lead's tags (anything else stored there is ignored). */
export function leadTags(lead: Pick<Lead, 'tags'>): string[] {
  return Array.isArray(lead.tags) ? lead.tags.filter((t): t is string => typeof t === 'string') : []
}

/** The learner's name and the course name, those present, joined by " · ". */
export function leadSubtitle(lead: Pick<Lead, 'student_name' | 'course_name'>): string {
  return [lead.student_name, lead.course_name].filter((p): p is string => !!p).join(' \u00b7 ')
}
