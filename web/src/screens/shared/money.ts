// A monthly fee or cost as every screen writes it: the kit's money text in the
// language's own format, inside the bundle's "{amount} / month".
import type { useFormat } from '@orrinvale/kit'
import type { I18n } from '../../i18n'

export function perMonth(t: I18n['t'], fmt: ReturnType<typeof useFormat>, value: unknown): string {
  return t('crm.common.perMonth', { amount: fmt.money(value) })
}
