// The tab of the address, apart from the rest of the reports' arithmetic: the address table
// reads it before any screen's code is in.
export const SECTIONS = ['funnel', 'sources', 'team', 'forecast', 'activity'] as const
export type Section = (typeof SECTIONS)[number]

export function sectionOf(value: unknown): Section {
  return (SECTIONS as readonly unknown[]).includes(value) ? (value as Section) : 'funnel'
}
