// The sentence shown for a failed call. A change on a screen shows the core's own message,
// else "That did not work"; the sign-in, welcome, sync and centre surfaces give the codes
// they know their own words.

import { newPasswordAcceptable } from '@orrinvale/kit'
import { isEngineError } from '../api'
import { changeFailureText } from './changeFailures'

export { toastFailure } from './changeFailures'

/** `change`: any operation of a screen; `sign-in` and `link`: the account and centre surfaces. */
export type FailureContext = 'change' | 'link' | 'sign-in'
type T = (key: string) => string

export function failureText(error: unknown, t: T, context: FailureContext = 'change'): string {
  if (!isEngineError(error)) return t('crm.common.failed')
  if (context === 'change') return changeFailureText(error, t)
  const link = context === 'link'
  switch (error.code) {
    case 'password_change':
      return t('crm.workspace.error.passwordChange')
    case 'password_weak':
      return t('crm.workspace.error.passwordWeak')
    case 'invalid':
    case 'unauthorized':
      return t(link ? 'crm.workspace.error.invalid' : 'crm.signIn.wrong')
    case 'offline':
      return t(link ? 'crm.workspace.error.offline' : 'crm.workspace.error.offlineSignIn')
    case 'forbidden':
      return t('crm.workspace.error.forbidden')
    case 'busy':
      return t('crm.workspace.error.busy')
    case 'core_offline':
      return t('crm.shell.offline.text')
    default:
      return error.message || t('crm.common.failed')
  }
}

export const failureMessage = failureText

export function isPasswordStep(error: unknown): boolean {
  return isEngineError(error) && (error.code === 'password_change' || error.code === 'password_weak')
}

export const isPasswordProblem = isPasswordStep

/** The new-password pair may be sent: 10 to 128 characters, typed the same twice. */
export const newPasswordReady = newPasswordAcceptable
