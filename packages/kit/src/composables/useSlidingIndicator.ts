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
  let observed: HTMLElement[] = []

  // Items are observed again only when they changed: observing anew reports every item
  // once more, which would measure again and again, one forced layout per frame.
  function observeItems() {
    const root = container.value
    if (!root || typeof ResizeObserver === 'undefined') return
    const items = Array.from(root.querySelectorAll<HTMLElement>(options.items))
    if (items.length === observed.length && items.every((el, i) => el === observed[i])) return
    ro?.disconnect()
    if (!ro) ro = new ResizeObserver(() => measure())
    items.forEach((el) => ro!.observe(el))
    observed = items
  }

  // Measures once in the next frame, after the changes of this one are all in.
  let frame = 0
  function later() {
    if (typeof requestAnimationFrame === 'undefined') return measure()
    if (frame) return
    frame = requestAnimationFrame(() => {
      frame = 0
      measure()
    })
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
    later()
    // asked once the frame is being drawn: reading `ready` lays the page out, which in
    // the middle of a mount is a layout of its own
    const fonts = (globalThis.document as Document & { fonts?: FontFaceSet })?.fonts
    const afterFonts = () => fonts?.ready?.then(() => later()).catch(() => {})
    if (typeof requestAnimationFrame === 'undefined') afterFonts()
    else requestAnimationFrame(afterFonts)
  })
  if (options.deps?.length) watch(options.deps, () => nextTick(later), { deep: true })
  onBeforeUnmount(() => {
    ro?.disconnect()
    if (frame && typeof cancelAnimationFrame !== 'undefined') cancelAnimationFrame(frame)
  })

  return { indicator, measure }
}
