// The window of rows a long table draws. The virtualizer's code loads the first time a
// table is long enough to need it; until it is in, every row is drawn, which looks the
// same (the list is as tall either way) and only costs the browser more work.
import { computed, getCurrentScope, ref, watch, type Ref } from 'vue'
import type { Virtualizer } from '@tanstack/vue-virtual'

export interface VirtualRowsOptions {
  /** Whether the table draws a window of its rows. */
  enabled: Readonly<Ref<boolean>>
  count: Readonly<Ref<number>>
  scroller: Readonly<Ref<HTMLElement | null>>
  rowHeight: Readonly<Ref<number>>
}

export interface VirtualRows {
  /** The positions of the rows to draw, in order. */
  indexes: Readonly<Ref<number[]>>
  /** The heights of the empty rows above and below the drawn ones. */
  spacers: Readonly<Ref<{ top: number; bottom: number }>>
}

export function useVirtualRows({ enabled, count, scroller, rowHeight }: VirtualRowsOptions): VirtualRows {
  const scope = getCurrentScope()
  let virtualizer: Readonly<Ref<Virtualizer<HTMLElement, Element>>> | null = null
  const ready = ref(false)
  let loading = false

  watch(
    enabled,
    (on) => {
      if (!on || loading) return
      loading = true
      import('@tanstack/vue-virtual').then(
        ({ useVirtualizer }) => {
          // made inside the table's own scope, so it stops with the table
          if (!scope?.active) return
          const made = scope.run(() =>
            useVirtualizer<HTMLElement, Element>(
              computed(() => ({
                count: enabled.value ? count.value : 0,
                getScrollElement: () => scroller.value,
                estimateSize: () => rowHeight.value,
                overscan: 12,
                initialRect: { width: 1024, height: 640 },
              })),
            ),
          )
          if (!made) return
          virtualizer = made
          ready.value = true
        },
        () => {
          // not loaded: the table keeps drawing every row
          loading = false
        },
      )
    },
    { immediate: true },
  )
  watch(rowHeight, () => virtualizer?.value.measure())

  const items = computed(() => (enabled.value && ready.value && virtualizer ? virtualizer.value.getVirtualItems() : null))
  return {
    indexes: computed(() => (items.value ? items.value.map((v) => v.index) : Array.from({ length: count.value }, (_, i) => i))),
    spacers: computed(() => {
      const list = items.value
      if (!list || !list.length) return { top: 0, bottom: 0 }
      return { top: list[0].start, bottom: (virtualizer?.value.getTotalSize() ?? 0) - list[list.length - 1].end }
    }),
  }
}
