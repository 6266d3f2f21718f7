// A tooltip on the first real element of its slot, sharing one delay group with all others:
// once one is showing (or closed less than 250 ms ago) the next opens at once.
import {
  Comment,
  Fragment,
  computed,
  defineComponent,
  h,
  nextTick,
  onBeforeUnmount,
  onMounted,
  onUpdated,
  ref,
  render,
  watch,
  watchEffect,
  type PropType,
  type VNode,
} from 'vue'
import KbdKey from '../keys/KbdKey.vue'
import { placeTooltip, type Align, type Side, type TooltipPlacement } from './tooltipPlacement'

const group = { showing: 0, lastClose: -Infinity }
let seq = 0

/** For tests: forget the shared group's warm state. */
export function resetTooltipGroup(): void {
  group.showing = 0
  group.lastClose = -Infinity
}

function firstElement(nodes: VNode[] | undefined): VNode | null {
  for (const n of nodes ?? []) {
    if (n.type === Comment) continue
    if (n.type === Fragment) {
      const inner = firstElement(n.children as VNode[])
      if (inner) return inner
      continue
    }
    if (typeof n.type === 'symbol') continue // text
    return n
  }
  return null
}

export default defineComponent({
  name: 'UiTooltip',
  props: {
    content: { type: String, default: '' },
    shortcut: { type: String, default: undefined },
    side: { type: String as PropType<Side>, default: 'top' },
    align: { type: String as PropType<Align>, default: 'center' },
    sideOffset: { type: Number, default: 6 },
    disabled: { type: Boolean, default: false },
    delay: { type: Number, default: undefined },
  },
  setup(props, { slots }) {
    const open = ref(false)
    const id = `tip-${++seq}`
    const place = ref<TooltipPlacement | null>(null)
    let trigger: HTMLElement | null = null
    let first: VNode | null = null
    let timer: ReturnType<typeof setTimeout> | null = null
    let pressed = false
    let host: HTMLElement | null = null

    const active = computed(() => !props.disabled && (!!props.content || !!slots.content))

    function clearTimer() {
      if (timer) clearTimeout(timer)
      timer = null
    }
    function onScroll() {
      hide()
    }
    function onKey(e: KeyboardEvent) {
      if (e.key === 'Escape') hide()
    }
    function show() {
      clearTimer()
      if (open.value || !active.value) return
      open.value = true
      group.showing++
      trigger?.setAttribute('aria-describedby', id)
      window.addEventListener('scroll', onScroll, true)
      window.addEventListener('keydown', onKey, true)
      place.value = null
      nextTick(position)
    }
    function hide() {
      clearTimer()
      if (!open.value) return
      open.value = false
      group.showing = Math.max(0, group.showing - 1)
      group.lastClose = Date.now()
      trigger?.removeAttribute('aria-describedby')
      window.removeEventListener('scroll', onScroll, true)
      window.removeEventListener('keydown', onKey, true)
    }
    function position() {
      const el = host?.firstElementChild as HTMLElement | null | undefined
      if (!open.value || !trigger || !el) return
      const r = trigger.getBoundingClientRect()
      const p = el.getBoundingClientRect()
      place.value = placeTooltip(r, { width: p.width, height: p.height }, props.side, props.align, props.sideOffset, {
        width: window.innerWidth,
        height: window.innerHeight,
      })
    }

    const onEnter = (e: PointerEvent) => {
      if (e.pointerType === 'touch' || pressed || !active.value) return
      const warm = group.showing > 0 || Date.now() - group.lastClose < 250
      const wait = warm ? 0 : (props.delay ?? 450)
      clearTimer()
      if (wait <= 0) show()
      else timer = setTimeout(show, wait)
    }
    const onLeave = () => {
      pressed = false
      hide()
    }
    const onDown = () => {
      pressed = true
      hide()
    }
    const onFocus = () => {
      try {
        if (trigger?.matches(':focus-visible')) show()
      } catch {
        /* no :focus-visible support: keyboard focus shows nothing */
      }
    }
    const onBlur = () => hide()

    function attach() {
      const el = (first?.el as HTMLElement | null) ?? null
      const real = el && el.nodeType === 1 ? el : null
      if (real === trigger) return
      detach()
      trigger = real
      if (!trigger) return
      trigger.addEventListener('pointerenter', onEnter)
      trigger.addEventListener('pointerleave', onLeave)
      trigger.addEventListener('pointerdown', onDown)
      trigger.addEventListener('focus', onFocus)
      trigger.addEventListener('blur', onBlur)
    }
    function detach() {
      if (!trigger) return
      trigger.removeEventListener('pointerenter', onEnter)
      trigger.removeEventListener('pointerleave', onLeave)
      trigger.removeEventListener('pointerdown', onDown)
      trigger.removeEventListener('focus', onFocus)
      trigger.removeEventListener('blur', onBlur)
      trigger = null
    }

    watch(active, (a) => {
      if (!a) hide()
    })
    onMounted(attach)
    onUpdated(attach)
    onBeforeUnmount(() => {
      hide()
      detach()
    })

    // The panel is rendered straight into the body, so the tooltip adds no node of its own
    // around its trigger (menus and popovers anchor on that element).
    watchEffect(() => {
      if (!open.value) {
        if (host) {
          render(null, host)
          host.remove()
          host = null
        }
        return
      }
      if (!host) {
        host = document.createElement('div')
        document.body.appendChild(host)
      }
      const p = place.value
      render(
        h(
          'div',
          {
            id,
            role: 'tooltip',
            class: 'ui-tooltip',
            'data-side': p?.side ?? props.side,
            style: p ? { transform: `translate(${p.x}px, ${p.y}px)` } : { transform: 'translate(0, 0)', visibility: 'hidden' },
          },
          [
            slots.content ? slots.content() : props.content,
            props.shortcut ? h(KbdKey, { keys: props.shortcut, inverted: true, class: 'ui-tooltip-kbd' }) : null,
            p
              ? h('span', {
                  class: 'ui-tooltip-arrow',
                  style: p.side === 'top' || p.side === 'bottom' ? { left: `${p.arrow}px` } : { top: `${p.arrow + 2.5}px` },
                })
              : null,
          ],
        ),
        host,
      )
    })
    onBeforeUnmount(() => {
      if (host) {
        render(null, host)
        host.remove()
        host = null
      }
    })

    return () => {
      const children = slots.default?.() ?? []
      first = firstElement(children)
      return children.length === 1 ? children[0] : children
    }
  },
})
