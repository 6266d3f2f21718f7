// v-truncate-title: a cut-off text gets its whole text as hover title.
import type { ObjectDirective } from 'vue'

const handlers = new WeakMap<HTMLElement, () => void>()

export const truncateTitle: ObjectDirective<HTMLElement> = {
  mounted(el) {
    const onEnter = () => {
      const cut = el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1
      const text = (el.textContent ?? '').trim()
      if (cut && text) el.title = text
      else el.removeAttribute('title')
    }
    handlers.set(el, onEnter)
    el.addEventListener('pointerenter', onEnter)
  },
  beforeUnmount(el) {
    const h = handlers.get(el)
    if (h) el.removeEventListener('pointerenter', h)
    handlers.delete(el)
  },
}
