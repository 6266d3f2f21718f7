// The password of the sign-in and welcome forms, with the new-password step the centre
// may ask for: the step opens on that answer, closes when the account named changes, and
// any other failure clears the typed passwords.

import { computed, ref, watch, type WatchSource } from 'vue'
import { isPasswordStep, newPasswordReady } from '../../feedback/failures'

export function usePasswordStep(account: WatchSource[]) {
  const password = ref('')
  const passwordStep = ref(false)
  const fresh = ref('')
  const again = ref('')

  watch(account, () => {
    passwordStep.value = false
  })

  /** A password is typed and, in the step, an acceptable new one twice. */
  const ready = computed(() => !!password.value && (!passwordStep.value || newPasswordReady(fresh.value, again.value)))
  /** The new password to send, only in the step. */
  const newPassword = () => (passwordStep.value ? fresh.value : undefined)

  function failed(error: unknown) {
    if (isPasswordStep(error)) {
      passwordStep.value = true
      return
    }
    password.value = ''
    fresh.value = ''
    again.value = ''
    passwordStep.value = false
  }

  return { password, passwordStep, fresh, again, ready, newPassword, failed }
}
