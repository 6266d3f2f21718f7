// Whether the later controls (later.ts) are held back: apart, so that a frame that holds
// them does not bring their loaders.
import { ref } from 'vue'

export const held = ref(false)

/** Later controls draw nothing until the returned release is called. */
export function holdLater(): () => void {
  held.value = true
  return () => (held.value = false)
}
