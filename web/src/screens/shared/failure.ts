// The message a failed operation shows on the call screens: the core's own, else the
// page's "That did not work".
import { isEngineError } from '../../api'

export function failureText(error: unknown, t: (key: string) => string): string {
  return isEngineError(error) && error.message ? error.message : t('crm.common.failed')
}
