// The words of a failed change on a screen: the core's own message, else "That did not
// work". Apart from failureText's words for the account and centre surfaces, so that the
// first script, which toasts failed changes, carries these alone.

import { isEngineError } from '../api'
import { toasts } from './toasts'

type T = (key: string) => string

export function changeFailureText(error: unknown, t: T): string {
  return isEngineError(error) && error.message ? error.message : t('crm.common.failed')
}

/** The toast of a failed change: the core's own message, else "That did not work". */
export function toastFailure(error: unknown, t: T): void {
  toasts.error(changeFailureText(error, t))
}
