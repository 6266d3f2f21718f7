// The gliding underline of tab strips and the thumb of segmented controls.
import { nextTick, onBeforeUnmount, onMounted, ref, watch, type Ref, type WatchSource } from 'vue'

export interface SlidingIndicatorOptions {
  /** selector of the active item */
  active: () => string
  /** selector of all items */
  items: string
  reveal?: boolean
  deps?: WatchSource[]
}

export interface IndicatorBox {
  left: number
  width: number
}

export function useSlidingIndicator(container: Ref<HTMLElement | null | undefined>, options: SlidingIndicatorOptions) {
  const indicator = ref<IndicatorBox | null>(null)
  let ro: ResizeObserver | null = null

  function observeItems() {
    ro?.disconnect()
    const root = container.value
    if (!root || typeof ResizeObserver === 'undefined') return
    if (!ro) ro = new ResizeObserver(() => measure())
    root.querySelectorAll<HTMLElement>(options.items).forEach((el) => ro!.observe(el))
  }

  function reveal(root: HTMLElement, item: HTMLElement) {
    if (root.scrollWidth <= root.clientWidth) return
    const left = item.offsetLeft - 16
    const right = item.offsetLeft + item.offsetWidth + 16
    if (left < root.scrollLeft) root.scrollLeft = Math.max(0, left)
    else if (right > root.scrollLeft + root.clientWidth) root.scrollLeft = right - root.clientWidth
  }

  function measure() {
    const root = container.value
    const item = root?.querySelector<HTMLElement>(options.active()) ?? null
    if (!root || !item) {
      indicator.value = null
    } else {
      const next = { left: item.offsetLeft, width: item.offsetWidth }
      const cur = indicator.value
      if (!cur || cur.left !== next.left || cur.width !== next.width) indicator.value = next
      if (options.reveal) reveal(root, item)
    }
    observeItems()
  }

  onMounted(() => {
    measure()
    const fonts = (globalThis.document as Document & { fonts?: FontFaceSet })?.fonts
    fonts?.ready?.then(() => measure()).catch(() => {})
  })
  if (options.deps?.length) watch(options.deps, () => nextTick(measure), { deep: true })
  onBeforeUnmount(() => ro?.disconnect())

  return { indicator, measure }
}
