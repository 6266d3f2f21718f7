// Fades at the edges of scrolling areas, and the "more to the right" hint of wide tables.
import { onBeforeUnmount, onMounted, onUpdated, ref, watch, type CSSProperties, type Ref } from 'vue'

type El = Ref<HTMLElement | null | undefined>

export function useScrollFadeMask(scroller: El, content?: El): Ref<CSSProperties> {
  const style = ref<CSSProperties>({})
  let ro: ResizeObserver | null = null
  let attached: HTMLElement | null = null

  function measure() {
    const el = scroller.value
    if (!el) {
      style.value = {}
      return
    }
    const top = el.scrollTop > 1
    const more = el.scrollTop + el.clientHeight < el.scrollHeight - 1
    if (!top && !more) {
      style.value = {}
      return
    }
    const a = top ? 'transparent' : '#000'
    const b = more ? 'transparent' : '#000'
    const mask = `linear-gradient(to bottom, ${a} 0, #000 14px, #000 calc(100% - 14px), ${b} 100%)`
    style.value = { maskImage: mask, WebkitMaskImage: mask }
  }

  function attach() {
    if (attached) attached.removeEventListener('scroll', measure)
    ro?.disconnect()
    attached = scroller.value ?? null
    if (attached) attached.addEventListener('scroll', measure, { passive: true })
    if (typeof ResizeObserver !== 'undefined') {
      ro = new ResizeObserver(measure)
      if (scroller.value) ro.observe(scroller.value)
      if (content?.value) ro.observe(content.value)
    }
    measure()
  }

  onMounted(attach)
  watch([scroller, () => content?.value], attach)
  onBeforeUnmount(() => {
    attached?.removeEventListener('scroll', measure)
    ro?.disconnect()
  })
  return style
}

export function useOverflowRight(scroller: El, content?: El): Ref<boolean> {
  const more = ref(false)
  let ro: ResizeObserver | null = null
  let attached: HTMLElement | null = null
  let attachedContent: HTMLElement | null = null

  function measure() {
    const el = scroller.value
    more.value = !!el && el.scrollLeft + el.clientWidth < el.scrollWidth - 1
  }

  // Updates measure once in the next frame rather than at once: a table updates many
  // times while it mounts, and each measure at once forced a layout of the page.
  let frame = 0
  function later() {
    if (typeof requestAnimationFrame === 'undefined') return measure()
    if (frame) return
    frame = requestAnimationFrame(() => {
      frame = 0
      measure()
    })
  }

  function attach() {
    const el = scroller.value ?? null
    const c = content?.value ?? null
    if (el === attached && c === attachedContent) {
      later()
      return
    }
    attached?.removeEventListener('scroll', measure)
    ro?.disconnect()
    attached = el
    attachedContent = c
    el?.addEventListener('scroll', measure, { passive: true })
    if (typeof ResizeObserver !== 'undefined') {
      ro = new ResizeObserver(measure)
      if (el) ro.observe(el)
      if (c) ro.observe(c)
      // the observer reports both once they are laid out
    } else measure()
  }

  onMounted(attach)
  onUpdated(attach)
  onBeforeUnmount(() => {
    attached?.removeEventListener('scroll', measure)
    ro?.disconnect()
    if (frame && typeof cancelAnimationFrame !== 'undefined') cancelAnimationFrame(frame)
  })
  return more
}
