// A dropdown menu whose item panel loads on first use: until then the trigger only
// announces a menu and loads the panel on a click or an arrow key, then opens it.
import { Comment, Fragment, cloneVNode, defineComponent, h, shallowRef, watch, type Component, type PropType, type ShallowRef, type VNode } from 'vue'
import type { MenuItem } from './menu'

let panel: Component | null = null
let loading: Promise<Component> | null = null

/** Loads the panel once; a failed load is tried again on the next activation. */
export function loadDropdownPanel(loader: () => Promise<{ default: Component }> = () => import('./DropdownMenuPanel.vue')): Promise<Component> {
  if (panel) return Promise.resolve(panel)
  if (!loading) {
    loading = loader().then(
      (m): Component => {
        panel = m.default
        return m.default
      },
      (e) => {
        loading = null
        throw e
      },
    )
  }
  return loading
}

function firstElement(nodes: VNode[]): VNode | null {
  for (const n of nodes) {
    if (n.type === Comment) continue
    if (n.type === Fragment) {
      const inner = firstElement((n.children as VNode[]) ?? [])
      if (inner) return inner
      continue
    }
    if (typeof n.type === 'symbol') continue
    return n
  }
  return null
}

export default defineComponent({
  name: 'DropdownMenu',
  props: {
    items: { type: Array as PropType<MenuItem[]>, required: true },
    side: { type: String as PropType<'top' | 'bottom' | 'left' | 'right'>, default: 'bottom' },
    align: { type: String as PropType<'start' | 'center' | 'end'>, default: 'end' },
    sideOffset: { type: Number, default: 6 },
    width: { type: String, default: '220px' },
    open: { type: Boolean, default: undefined },
  },
  emits: ['update:open'],
  setup(props, { slots, emit }) {
    const loaded: ShallowRef<Component | null> = shallowRef<Component | null>(null)
    if (panel) loaded.value = panel
    const innerOpen = shallowRef(false)
    const isOpen = () => props.open ?? innerOpen.value
    const setOpen = (v: boolean) => {
      innerOpen.value = v
      emit('update:open', v)
    }
    function activate(byKey: boolean) {
      loadDropdownPanel().then(
        (c) => {
          loaded.value = c
          setOpen(true)
          // opened from the keyboard: the first item takes the focus, as on later openings
          if (byKey)
            requestAnimationFrame(() =>
              requestAnimationFrame(() =>
                document.querySelector<HTMLElement>('[role="menu"] [role^="menuitem"]:not([data-disabled])')?.focus(),
              ),
            )
        },
        () => {},
      )
    }
    watch(
      () => props.open,
      (o) => {
        if (o && !loaded.value) loadDropdownPanel().then((c) => (loaded.value = c), () => {})
      },
      { immediate: true },
    )

    return () => {
      if (loaded.value) {
        return h(
          loaded.value,
          {
            items: props.items,
            side: props.side,
            align: props.align,
            sideOffset: props.sideOffset,
            width: props.width,
            open: isOpen(),
            'onUpdate:open': setOpen,
          },
          slots,
        )
      }
      const nodes = slots.trigger?.({ open: false }) ?? []
      const first = firstElement(nodes)
      if (!first) return nodes
      const trigger = cloneVNode(first, {
        'aria-haspopup': 'menu',
        'aria-expanded': 'false',
        onClick: (e: MouseEvent) => {
          e.preventDefault()
          activate(false)
        },
        onKeydown: (e: KeyboardEvent) => {
          if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
            e.preventDefault()
            activate(true)
          }
        },
      })
      return nodes.map((n) => (n === first ? trigger : n))
    }
  },
})
