// The table's state: paging, ordering, hidden columns, selection and its own density.
// The table never sorts or pages itself; the screen sends `params` to its list operation.
import { computed, reactive, ref, shallowRef, watch, type ComputedRef } from 'vue'
import { useRoute, useRouter } from 'vue-router'
import { patchQuery } from '../composables/useRouteState'
import { isStringList, readPref, writePref } from '../util/prefs'

export type SortDirection = 'asc' | 'desc' | null

export function sortDirectionOf(ordering: string, key: string): SortDirection {
  const first = (ordering ?? '').split(',')[0]
  if (first === key) return 'asc'
  if (first === `-${key}`) return 'desc'
  return null
}

/** key → -key → back to the default (or key again when the default is -key). */
export function nextOrdering(ordering: string, key: string, defaultOrdering: string): string {
  if (ordering === key) return `-${key}`
  if (ordering === `-${key}`) return defaultOrdering === `-${key}` ? key : defaultOrdering
  return key
}

/** How tall the table's scrolling area grows unless the screen sets its own bound. */
export const DEFAULT_MAX_HEIGHT = 'min(calc(100dvh - 240px), 860px)'
/** DEFAULT_MAX_HEIGHT in px, in a window `innerHeight` px tall. */
export const defaultMaxHeightPx = (innerHeight: number): number => Math.min(innerHeight - 240, 860)

export interface PageInfo {
  pages: number
  from: number
  to: number
}

export function pageInfo(total: number, page: number, pageSize: number): PageInfo {
  const pages = Math.max(1, Math.ceil(total / pageSize))
  return { pages, from: total === 0 ? 0 : (page - 1) * pageSize + 1, to: Math.min(total, page * pageSize) }
}

export interface DataTableOptions {
  id?: string
  pageSize?: number
  pageSizes?: number[]
  ordering?: string
  hidden?: string[]
  url?: boolean | string
}

export interface DataTableState {
  readonly id: string | undefined
  page: number
  pageSize: number
  ordering: string
  readonly pageSizes: number[]
  readonly defaultOrdering: string
  readonly params: { page: number; page_size: number; ordering?: string }
  hiddenColumns: string[]
  selected: Set<string>
  readonly selectedIds: string[]
  density: 'comfortable' | 'compact' | null
  isColumnVisible(id: string): boolean
  setColumnVisible(id: string, visible: boolean): void
  resetColumns(): void
  sortDirection(key: string): SortDirection
  toggleSort(key: string): void
  isSelected(key: string): boolean
  toggleRow(key: string, flag?: boolean): void
  setRows(keys: string[], flag: boolean): void
  clearSelection(): void
  resetPage(): void
  resetPageOn(getter: () => unknown): void
}

function positiveInt(raw: unknown): number | undefined {
  const t = Array.isArray(raw) ? raw[0] : raw
  if (typeof t !== 'string' || !/^\d+$/.test(t)) return undefined
  const n = Number(t)
  return n > 0 ? n : undefined
}

export function useDataTable(options: DataTableOptions = {}): DataTableState {
  const defPageSize = options.pageSize ?? 50
  const defOrdering = options.ordering ?? ''
  const hiddenDefault = [...(options.hidden ?? [])]
  const prefKey = options.id ? `table.${options.id}.hidden` : null

  let page: ComputedRef<number> & { value: number }
  let pageSize: ComputedRef<number> & { value: number }
  let ordering: ComputedRef<string> & { value: string }

  if (options.url) {
    const prefix = typeof options.url === 'string' ? options.url : ''
    const route = useRoute()
    const router = useRouter()
    const key = (k: string) => prefix + k
    const first = (k: string) => {
      const raw = route.query[key(k)]
      const v = Array.isArray(raw) ? raw[0] : raw
      return typeof v === 'string' ? v : undefined
    }
    const write = (k: string, v: string | number, def: string | number) =>
      void patchQuery(router, { [key(k)]: v === def ? undefined : String(v) })
    page = computed({ get: () => positiveInt(route.query[key('page')]) ?? 1, set: (v) => write('page', v, 1) }) as never
    pageSize = computed({
      get: () => positiveInt(route.query[key('page_size')]) ?? defPageSize,
      set: (v) => write('page_size', v, defPageSize),
    }) as never
    ordering = computed({ get: () => first('ordering') ?? defOrdering, set: (v) => write('ordering', v, defOrdering) }) as never
  } else {
    page = ref(1) as never
    pageSize = ref(defPageSize) as never
    ordering = ref(defOrdering) as never
  }

  const hiddenColumns = ref<string[]>((prefKey && readPref(prefKey, isStringList)) || [...hiddenDefault])
  const selected = shallowRef(new Set<string>())
  const density = ref<'comfortable' | 'compact' | null>(null)
  const storeHidden = () => {
    if (prefKey) writePref(prefKey, hiddenColumns.value)
  }

  const state = reactive({
    id: options.id,
    page,
    pageSize,
    ordering,
    pageSizes: options.pageSizes ?? [25, 50, 100, 200],
    defaultOrdering: defOrdering,
    params: computed(() => {
      const p: { page: number; page_size: number; ordering?: string } = { page: page.value, page_size: pageSize.value }
      if (ordering.value) p.ordering = ordering.value
      return p
    }),
    hiddenColumns,
    selected,
    selectedIds: computed(() => [...selected.value]),
    density,
    isColumnVisible: (id: string) => !hiddenColumns.value.includes(id),
    setColumnVisible(id: string, visible: boolean) {
      const next = hiddenColumns.value.filter((h) => h !== id)
      if (!visible) next.push(id)
      hiddenColumns.value = next
      storeHidden()
    },
    resetColumns() {
      hiddenColumns.value = [...hiddenDefault]
      storeHidden()
    },
    sortDirection: (key: string) => sortDirectionOf(ordering.value, key),
    toggleSort(key: string) {
      ordering.value = nextOrdering(ordering.value, key, defOrdering)
      if (page.value !== 1) page.value = 1
    },
    isSelected: (key: string) => selected.value.has(key),
    toggleRow(key: string, flag?: boolean) {
      const next = new Set(selected.value)
      const on = flag ?? !next.has(key)
      if (on) next.add(key)
      else next.delete(key)
      selected.value = next
    },
    setRows(keys: string[], flag: boolean) {
      const next = new Set(selected.value)
      for (const k of keys) {
        if (flag) next.add(k)
        else next.delete(k)
      }
      selected.value = next
    },
    clearSelection() {
      selected.value = new Set()
    },
    resetPage() {
      if (page.value !== 1) page.value = 1
    },
    resetPageOn(getter: () => unknown) {
      watch(
        () => JSON.stringify(getter()),
        () => state.resetPage(),
      )
    },
  })
  return state as unknown as DataTableState
}
