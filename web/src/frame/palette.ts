// The command palette's store and its commands: the "New lead" action, one jump per
// navigation entry and one per recently changed lead, filtered by every typed word.

import { defineStore } from 'pinia'
import { ref, type Component } from 'vue'
import type { NavEntry, NavGroup } from './navigation'

export const usePalette = defineStore('palette', () => {
  const open = ref(false)
  const initialQuery = ref('')
  function show(query = '') {
    initialQuery.value = query
    open.value = true
  }
  function hide() {
    open.value = false
  }
  function toggle() {
    if (open.value) hide()
    else show()
  }
  return { open, initialQuery, show, hide, toggle }
})

export interface Command {
  id: string
  title: string
  subtitle?: string
  section: string
  icon?: Component
  /** A person's name: the row shows their avatar, and the command waits for a query. */
  person?: string
  keywords?: string
  run: () => void
}

export interface PaletteLead {
  id: number
  full_name?: string | null
  stage_name?: string | null
  course_name?: string | null
  phone?: string | null
  student_name?: string | null
}

export interface CommandSources {
  groups: readonly NavGroup[]
  personal: readonly NavEntry[]
  leads: readonly PaletteLead[]
  newLead: { title: string; section: string; icon?: Component; run: () => void }
  jumpSection: string
  leadsSection: string
  navigate: (path: string) => void
  openLead: (id: number) => void
}

export function buildCommands(s: CommandSources): Command[] {
  const commands: Command[] = [{ id: 'action:new-lead', ...s.newLead }]
  for (const e of [...s.groups.flatMap((g) => g.entries), ...s.personal]) {
    commands.push({ id: `page:${e.key}`, title: e.title, section: s.jumpSection, icon: e.icon, run: () => s.navigate(e.path) })
  }
  for (const lead of s.leads) {
    const name = lead.full_name ?? ''
    commands.push({
      id: `lead:${lead.id}`,
      title: name,
      subtitle: [lead.stage_name, lead.course_name].filter((x): x is string => !!x).join(' · '),
      section: s.leadsSection,
      person: name,
      keywords: `${lead.phone ?? ''} ${lead.student_name ?? ''}`,
      run: () => s.openLead(lead.id),
    })
  }
  return commands
}

export const PALETTE_LIMIT = 40

/** The commands shown for the field's text, in command order, at most 40. */
export function filterCommands(commands: readonly Command[], text: string): Command[] {
  const q = text.trim().toLowerCase()
  if (!q) return commands.filter((c) => !c.person).slice(0, PALETTE_LIMIT)
  const terms = q.split(/\s+/)
  const out: Command[] = []
  for (const c of commands) {
    const hay = [c.title, c.subtitle ?? '', c.keywords ?? '', c.section].join(' ').toLowerCase()
    if (terms.every((term) => hay.includes(term))) {
      out.push(c)
      if (out.length === PALETTE_LIMIT) break
    }
  }
  return out
}

/** Groups by section, the sections in the order they first occur. */
export function groupBySection(commands: readonly Command[]): Array<{ section: string; commands: Command[] }> {
  const groups = new Map<string, Command[]>()
  for (const c of commands) {
    const list = groups.get(c.section)
    if (list) list.push(c)
    else groups.set(c.section, [c])
  }
  return [...groups].map(([section, list]) => ({ section, commands: list }))
}
