// A component whose code loads the first time somebody asks for it. Until then
// `component` is null and each user draws its own stand-in; once in, it is there for every
// user at once. A failed load is tried again at the next `load`.
import { shallowRef, watch, type Component, type Ref } from 'vue'

export interface LazyComponent {
  /** The component once its code is in; reactive. */
  readonly component: Component | null
  /** Starts the load (once) and resolves with the component. */
  load: () => Promise<Component>
}

export function lazyComponent(loader: () => Promise<{ default: Component }>): LazyComponent {
  const loaded = shallowRef<Component | null>(null)
  let loading: Promise<Component> | null = null
  return {
    get component() {
      return loaded.value
    },
    load() {
      loading ??= loader().then(
        (m) => (loaded.value = m.default),
        (e) => {
          loading = null
          throw e
        },
      )
      return loading
    },
  }
}

/**
 * Runs `run` at once if `target` is drawn, else as soon as it is: a popover's panel, and
 * what it holds, is drawn only once its code is in, which at the first opening comes later.
 */
export function onceDrawn(target: Readonly<Ref<unknown>>, run: () => void): void {
  if (target.value) return run()
  const stop = watch(target, (drawn) => {
    if (!drawn) return
    stop()
    run()
  })
}
