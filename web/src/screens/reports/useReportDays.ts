// The report's period in the address (`days`, left out at 30), shared by Home and Reports.
import { computed } from 'vue'
import { useQueryParam, type SegmentOption } from '@orrinvale/kit'
import { useI18n } from '../../i18n'
import { daysCodec } from './queries'
import { PERIODS, periodOf } from './reports'

export function useReportDays() {
  const { t } = useI18n()
  const raw = useQueryParam('days', daysCodec)
  const days = computed(() => periodOf(raw.value))
  const periodOptions = computed<SegmentOption[]>(() => PERIODS.map((d) => ({ value: d, label: t(`crm.common.days.${d}`) })))
  const daysModel = computed({ get: () => days.value, set: (v: string | number) => (raw.value = periodOf(Number(v))) })
  return { days, periodOptions, daysModel }
}
