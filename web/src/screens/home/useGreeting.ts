// The home page's title: the greeting for the hour at the centre, with the first name.
import { computed, type ComputedRef } from 'vue'
import { useNow } from '@orrinvale/kit'
import { useI18n } from '../../i18n'
import { useCrm } from '../../stores/crm'
import { firstName, greetingKey } from './home'

export function useGreeting(): ComputedRef<string> {
  const { t } = useI18n()
  const crm = useCrm()
  const now = useNow()
  return computed(() => t(greetingKey(now.value), { name: firstName(crm.user?.full_name) }))
}
