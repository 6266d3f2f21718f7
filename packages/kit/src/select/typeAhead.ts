// What is typed on a chooser's trigger once it is open but before its list has taken the
// focus (on a first opening the list's code may still be loading). The keys are kept for the
// list's search, so that they are neither lost nor seen by the page's shortcuts: on a slow
// machine a name typed at once after the click ("Nargiza") went to the page, whose "g i" left
// the screen.
import { ref, type Ref } from 'vue'

const isTyped = (e: KeyboardEvent) => e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey

export function useTypeAhead(open: Readonly<Ref<boolean>>) {
  /** The list's first search; a new opening starts empty unless a key opened it. */
  const typed = ref('')
  /** The trigger's keydown while open; true when the key was kept. */
  function keep(e: KeyboardEvent): boolean {
    if (!open.value) return false
    if (isTyped(e)) typed.value += e.key
    else if (e.key === 'Backspace') typed.value = typed.value.slice(0, -1)
    else return false
    e.preventDefault()
    return true
  }
  /** A key that opens the closed chooser and starts its search. */
  const opensWith = (e: KeyboardEvent) => isTyped(e) && e.key !== ' '
  return { typed, keep, opensWith }
}
