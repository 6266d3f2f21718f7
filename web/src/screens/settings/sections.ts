// The Settings sections, their groups and who sees each, and which one an address opens.

export const SECTION_KEYS = ['account', 'workspace', 'pipeline', 'sources', 'courses', 'team', 'channels', 'centre', 'sample'] as const
export type SectionKey = (typeof SECTION_KEYS)[number]
export type SectionGroup = 'you' | 'desk' | 'link'

export const SECTION_GROUP: Record<SectionKey, SectionGroup> = {
  account: 'you',
  workspace: 'desk',
  pipeline: 'desk',
  sources: 'desk',
  courses: 'desk',
  team: 'desk',
  channels: 'link',
  centre: 'link',
  sample: 'link',
}

export interface Viewer {
  isAdmin: boolean
  isCentre: boolean
  isSample: boolean
  /** The `is_demo` setting is the boolean true. */
  isDemo: boolean
}

export function sectionVisible(key: SectionKey, v: Viewer): boolean {
  switch (key) {
    case 'account':
    case 'channels':
      return true
    case 'centre':
      return v.isCentre || v.isAdmin
    case 'sample':
      return v.isAdmin && v.isSample && v.isDemo
    default:
      return v.isAdmin
  }
}

export function visibleSections(v: Viewer): SectionKey[] {
  return SECTION_KEYS.filter((k) => sectionVisible(k, v))
}

/** The address's section when visible; else the workspace for leadership, the account for others. */
export function currentSection(param: unknown, visible: readonly SectionKey[], isAdmin: boolean): SectionKey | null {
  const asked = Array.isArray(param) ? param[0] : param
  if (typeof asked === 'string' && (visible as readonly string[]).includes(asked)) return asked as SectionKey
  const fallback: SectionKey = isAdmin ? 'workspace' : 'account'
  if (visible.includes(fallback)) return fallback
  return visible[0] ?? null
}

/** The sections in their groups, in order; headings only matter when there is more than one. */
export function groupSections(visible: readonly SectionKey[]): Array<{ group: SectionGroup; keys: SectionKey[] }> {
  const out: Array<{ group: SectionGroup; keys: SectionKey[] }> = []
  for (const key of visible) {
    const group = SECTION_GROUP[key]
    const last = out[out.length - 1]
    if (last && last.group === group) last.keys.push(key)
    else out.push({ group, keys: [key] })
  }
  return out
}
