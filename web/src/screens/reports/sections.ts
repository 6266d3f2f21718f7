// The sections of Reports, each in a chunk of its own. The route loads the section it
// shows before drawing it, so a section never appears empty; the others load when a tab
// first asks for them.
import { lazyComponent, type LazyComponent } from '@orrinvale/kit'
import type { Section } from './section'

export const SECTION_VIEWS: Readonly<Record<Section, LazyComponent>> = {
  funnel: lazyComponent(() => import('./FunnelSection.vue')),
  sources: lazyComponent(() => import('./SourcesSection.vue')),
  team: lazyComponent(() => import('./TeamSection.vue')),
  forecast: lazyComponent(() => import('./ForecastSection.vue')),
  activity: lazyComponent(() => import('./ActivitySection.vue')),
}

export async function loadSection(section: Section): Promise<void> {
  await SECTION_VIEWS[section].load()
}
