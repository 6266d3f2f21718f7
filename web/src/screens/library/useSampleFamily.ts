// The preview family of the library and the script editor, from the workspace's
// catalogue, centre and the signed-in person.
import { computed, type ComputedRef } from 'vue'
import { useFormat } from '@orrinvale/kit'
import { useCrm } from '../../stores/crm'
import { sampleFamily } from './placeholders'
import type { SampleValues } from '../shared/stepKinds'

export function useSampleFamily(): ComputedRef<SampleValues> {
  const crm = useCrm()
  const fmt = useFormat()
  return computed(() =>
    sampleFamily({
      courses: crm.courses,
      centreName: crm.centreName,
      branch: crm.settings?.branch,
      userName: crm.user?.full_name,
      money: (v) => fmt.money(v),
    }),
  )
}
