// What the segment words need of the session store's catalogue.
import { computed } from 'vue'
import { useCrm } from '../../stores/crm'
import type { SegmentCatalog } from '../shared/segment'

export function useSegmentCatalog() {
  const crm = useCrm()
  return computed<SegmentCatalog>(() => ({ stages: crm.stages, sources: crm.sources, courses: crm.courses, members: crm.catalog.users }))
}
