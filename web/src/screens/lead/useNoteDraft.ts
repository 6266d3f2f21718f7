// The lead's note as it is typed in the drawer: it follows the stored note while the field
// is not being typed in, and a changed text is saved when the field is left.
import { ref, watch, type Ref } from 'vue'

export interface NoteDraft {
  text: Ref<string>
  focused: Ref<boolean>
  /** The field was left: saves the trimmed text when it differs from the stored one. */
  leave(): Promise<void>
}

export function useNoteDraft(stored: () => string | null | undefined, save: (note: string) => Promise<void>): NoteDraft {
  const text = ref('')
  const focused = ref(false)
  watch(
    stored,
    (note) => {
      if (!focused.value) text.value = note ?? ''
    },
    { immediate: true },
  )
  return {
    text,
    focused,
    async leave() {
      focused.value = false
      const typed = text.value.trim()
      const before = stored()
      if (before === undefined || typed === (before ?? '').trim()) return
      await save(typed)
    },
  }
}
