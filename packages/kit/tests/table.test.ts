import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { defineComponent, h, nextTick, ref } from 'vue'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { csvCell, dataUrlToBlob, exportFileName, toCsv } from '../src/table/csv'
import { nextOrdering, pageInfo, sortDirectionOf, useDataTable, type DataTableState } from '../src/table/state'
import { rangeSelection, type TableColumn } from '../src/table/columns'
import DataTable from '../src/table/DataTable.vue'

describe('CSV cells', () => {
  it.each<[unknown, string]>([
    ['=SUM(A1:A2)', "'=SUM(A1:A2)"],
    ['+998 90 123 45 67', "'+998 90 123 45 67"],
    ['-12.5', '-12.5'],
    ['+3', '+3'],
    ['-x', "'-x"],
    ['@cmd', "'@cmd"],
    ['\tindent', "'\tindent"],
    ['\rx', `"'\rx"`],
    ['a,b', '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ['two\nlines', '"two\nlines"'],
    ['=HYPERLINK("x","y")', `"'=HYPERLINK(""x"",""y"")"`],
    [null, ''],
    [undefined, ''],
    [0, '0'],
    [-4, '-4'],
    [new Date('2026-12-08T04:00:00Z'), '2026-12-08T04:00:00.000Z'],
    [true, 'true'],
  ])('%j is written %j', (v, want) => expect(csvCell(v)).toBe(want))

  it('quotes by the delimiter in use', () => {
    expect(csvCell('a;b', ';')).toBe('"a;b"')
    expect(csvCell('a,b', ';')).toBe('a,b')
  })
})

describe('CSV text', () => {
  const columns = [
    { key: 'name', label: 'Name' },
    { key: 'sum', label: 'Sum, so‘m', value: (r: { sum: number }) => r.sum * 2 },
  ]

  it('writes a byte-order mark, a header, CR LF line ends and a final CR LF', () => {
    const csv = toCsv(columns, [
      { name: 'Aziza', sum: 5 },
      { name: '=cmd', sum: 1 },
    ])
    expect(csv).toBe('\ufeffName,"Sum, so‘m"\r\nAziza,10\r\n\'=cmd,2\r\n')
  })

  it('writes the header line for zero rows, and no mark when asked', () => {
    expect(toCsv(columns, [], { bom: false })).toBe('Name,"Sum, so‘m"\r\n')
    expect(toCsv(columns, [{ name: 'a;b', sum: 1 }], { delimiter: ';', bom: false })).toBe('Name;Sum, so‘m\r\n"a;b";2\r\n')
  })
})

describe('file names and data addresses', () => {
  it.each([
    ['Leads: 2026/12', 'csv', 'Leads- 2026-12.csv'],
    ['a\\b*c?d"e<f>g|h', '.png', 'a-b-c-d-e-f-g-h.png'],
    ['  many   spaces\there ', 'csv', 'many spaces here.csv'],
    ['a::b', 'csv', 'a-b.csv'],
    ['', 'csv', 'export.csv'],
    ['///', 'csv', '-.csv'],
  ])('%j → %j', (name, ext, want) => expect(exportFileName(name, ext)).toBe(want))

  it('reads base64 and percent-encoded data addresses', async () => {
    const b = dataUrlToBlob('data:image/png;base64,iVBORw0K')
    expect(b.type).toBe('image/png')
    expect([...new Uint8Array(await b.arrayBuffer())]).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a])
    const t = dataUrlToBlob('data:text/plain,o%CA%BBzbek%20tili')
    expect(t.type).toBe('text/plain')
    expect(await t.text()).toBe('oʻzbek tili')
    expect(dataUrlToBlob('data:,x').type).toBe('application/octet-stream')
  })
})

describe('ordering', () => {
  it.each<[string, string, string, string]>([
    // another key k with the default "-created_at": k, -k, back to the default
    ['-created_at', 'name', '-created_at', 'name'],
    ['name', 'name', '-created_at', '-name'],
    ['-name', 'name', '-created_at', '-created_at'],
    // the default's own key: created_at, -created_at, created_at again
    ['-created_at', 'created_at', '-created_at', 'created_at'],
    ['created_at', 'created_at', '-created_at', '-created_at'],
    // no default: back to none
    ['-name', 'name', '', ''],
    ['', 'name', '', 'name'],
  ])('from %j, toggling %j (default %j) gives %j', (from, key, def, want) => {
    expect(nextOrdering(from, key, def)).toBe(want)
  })

  it.each<[string, string, 'asc' | 'desc' | null]>([
    ['name', 'name', 'asc'],
    ['-name,id', 'name', 'desc'],
    ['id,-name', 'name', null],
    ['', 'name', null],
    ['names', 'name', null],
  ])('%j sorts %j: %s', (ordering, key, want) => expect(sortDirectionOf(ordering, key)).toBe(want))
})

describe('paging', () => {
  it.each<[number, number, number, [number, number, number]]>([
    [0, 1, 50, [1, 0, 0]],
    [1, 1, 50, [1, 1, 1]],
    [120, 1, 50, [3, 1, 50]],
    [120, 3, 50, [3, 101, 120]],
    [100, 2, 50, [2, 51, 100]],
    [101, 3, 50, [3, 101, 101]],
  ])('%s rows, page %s of %s each', (total, page, size, [pages, from, to]) => {
    expect(pageInfo(total, page, size)).toEqual({ pages, from, to })
  })
})

describe('shift selection', () => {
  const keys = ['1', '2', '3', '4', '5', '6']
  it('selects from the anchor to an unselected row, and deselects back to a selected one', () => {
    const sel = new Set<string>(['2'])
    let r = rangeSelection(keys, '2', '5', (k) => sel.has(k))
    expect(r).toEqual({ keys: ['2', '3', '4', '5'], flag: true })
    r.keys.forEach((k) => sel.add(k))
    r = rangeSelection(keys, '5', '3', (k) => sel.has(k))
    expect(r).toEqual({ keys: ['3', '4', '5'], flag: false })
  })
})

function makeRouter(): Router {
  return createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { render: () => null } }] })
}

function withState(options: Parameters<typeof useDataTable>[0], router?: Router) {
  let state!: DataTableState
  const Comp = defineComponent({
    setup() {
      state = useDataTable(options)
      return () => null
    },
  })
  const w = mount(Comp, { global: { plugins: router ? [router] : [] } })
  return { state, w }
}

describe('table state', () => {
  beforeEach(() => localStorage.clear())

  it('keeps page, size and ordering in the address and leaves defaults out', async () => {
    const router = makeRouter()
    await router.push('/leads?page=3&page_size=100&ordering=-name')
    const { state } = withState({ url: true, ordering: '-created_at', pageSize: 50 }, router)
    expect(state.params).toEqual({ page: 3, page_size: 100, ordering: '-name' })
    state.toggleSort('name') // -name → back to the default, and page 1
    await flushPromises()
    expect(router.currentRoute.value.query).toEqual({ page_size: '100' })
    expect(state.params).toEqual({ page: 1, page_size: 100, ordering: '-created_at' })
  })

  it('reads bad query values as the defaults and uses a key prefix', async () => {
    const router = makeRouter()
    await router.push('/x?t_page=0&t_page_size=abc&page=4')
    const { state } = withState({ url: 't_', pageSize: 25 }, router)
    expect(state.page).toBe(1)
    expect(state.pageSize).toBe(25)
    state.page = 2
    await flushPromises()
    // only the table's own keys change; a key it could not read stays as it was
    expect(router.currentRoute.value.query).toEqual({ page: '4', t_page: '2', t_page_size: 'abc' })
  })

  it('remembers hidden columns per table id and resets to the defaults', () => {
    const a = withState({ id: 'leads', hidden: ['notes'] }).state
    expect(a.hiddenColumns).toEqual(['notes'])
    a.setColumnVisible('phone', false)
    a.setColumnVisible('notes', true)
    expect(JSON.parse(localStorage.getItem('orrinvale.table.leads.hidden')!)).toEqual(['phone'])
    const b = withState({ id: 'leads', hidden: ['notes'] }).state
    expect(b.isColumnVisible('phone')).toBe(false)
    expect(b.isColumnVisible('notes')).toBe(true)
    b.resetColumns()
    expect(b.hiddenColumns).toEqual(['notes'])
    localStorage.setItem('orrinvale.table.leads.hidden', '[1,2]')
    expect(withState({ id: 'leads', hidden: ['x'] }).state.hiddenColumns).toEqual(['x'])
  })

  it('resets the page when watched filters change', async () => {
    const filter = ref('a')
    const { state } = withState({})
    state.resetPageOn(() => ({ q: filter.value }))
    state.page = 4
    filter.value = 'b'
    await nextTick()
    expect(state.page).toBe(1)
  })
})

interface Row {
  id: number
  name: string
  sum: number | null
}
const rowsOf = (n: number, from = 1): Row[] => Array.from({ length: n }, (_, i) => ({ id: from + i, name: `Lead ${from + i}`, sum: i % 3 ? i * 1000 : null }))
const columns: TableColumn<Row>[] = [
  { id: 'name', header: 'Name', sortable: true },
  { id: 'sum', header: 'Sum', numeric: true, sortable: 'total' },
]

function mountTable(props: Record<string, unknown>) {
  let state!: DataTableState
  const rows = ref<Row[]>((props.rows as Row[]) ?? [])
  const total = ref<number | undefined>(props.total as number | undefined)
  const loading = ref(false)
  const Host = defineComponent({
    setup() {
      state = useDataTable({ pageSize: 50 })
      return () =>
        h(DataTable, { state, columns, rowKey: 'id', ...props, rows: rows.value, total: total.value, loading: loading.value })
    },
  })
  const w = mount(Host, { attachTo: document.body })
  return { w, get state() { return state }, rows, total, loading }
}

describe('DataTable', () => {
  afterEach(() => document.body.replaceChildren())

  it('sorts from its headings and marks aria-sort', async () => {
    const t = mountTable({ rows: rowsOf(3) })
    const [nameTh, sumTh] = t.w.findAll('th')
    expect(nameTh.attributes('aria-sort')).toBe('none')
    await sumTh.get('button').trigger('click')
    expect(t.state.ordering).toBe('total')
    expect(t.w.findAll('th')[1].attributes('aria-sort')).toBe('ascending')
    await t.w.findAll('th')[1].get('button').trigger('click')
    expect(t.state.ordering).toBe('-total')
    expect(t.w.findAll('th')[1].attributes('aria-sort')).toBe('descending')
  })

  it('shows empty cells as a dash and numbers in the number format', () => {
    const t = mountTable({ rows: [{ id: 1, name: '', sum: 1234.567 }] })
    const cells = t.w.findAll('tbody td').map((c) => c.text())
    expect(cells).toEqual(['\u2014', '1,234.57'])
  })

  it('renders about a screenful of a long list, plus overscan', async () => {
    // jsdom lays nothing out: give the scrolling area the size of a screen
    const h = vi.spyOn(Element.prototype, 'clientHeight', 'get').mockReturnValue(640)
    const wd = vi.spyOn(Element.prototype, 'clientWidth', 'get').mockReturnValue(1024)
    const t = mountTable({ rows: rowsOf(120), total: 120 })
    const rendered = () => t.w.findAll('tr[data-row-key]').length
    // every row until the virtualizer's code is in, then the window
    expect(rendered()).toBe(120)
    // 640 px of 44 px rows is 15, with 12 more below; far fewer than 120 (the first import
    // of the virtualizer takes most of a second on a busy machine: the bound only ends a stuck one)
    await vi.waitFor(() => expect(rendered()).toBeLessThan(40), { timeout: 4_000 })
    expect(rendered()).toBeGreaterThan(14)
    h.mockRestore()
    wd.mockRestore()
  })

  it('draws first the rows its scrolling area can show, and the rest once that frame is painted', async () => {
    // a window 768 px tall gives the area 528 px: 12 rows of 44 px, and two more
    expect(window.innerHeight).toBe(768)
    const rendered = (t: ReturnType<typeof mountTable>) => t.w.findAll('tr[data-row-key]').length
    for (const start of ['with its rows', 'before its rows come'] as const) {
      const t = mountTable({ rows: start === 'with its rows' ? rowsOf(50) : [] })
      if (start === 'before its rows come') {
        t.rows.value = rowsOf(50)
        await nextTick()
      }
      expect(rendered(t), start).toBe(14)
      await vi.waitFor(() => expect(rendered(t), start).toBe(50))
      t.w.unmount()
    }
  })

  it('shows the columns in their order less the hidden ones, and always those that cannot be hidden', async () => {
    let state!: DataTableState
    const cols: TableColumn<Row>[] = [
      { id: 'name', header: 'Name', hideable: false },
      { id: 'sum', header: 'Sum' },
      { id: 'id', header: 'Number' },
    ]
    mount(
      defineComponent(() => {
        state = useDataTable({ hidden: ['name', 'sum'] })
        return () => h(DataTable, { state, columns: cols, rowKey: 'id', rows: rowsOf(1) })
      }),
      { attachTo: document.body },
    )
    const headers = () => [...document.body.querySelectorAll('thead th')].map((th) => th.textContent?.trim())
    expect(headers()).toEqual(['Name', 'Number'])
    state.hiddenColumns = ['id']
    await nextTick()
    expect(headers()).toEqual(['Name', 'Sum'])
  })

  it('moves to the new last page when the total shrinks under the current page', async () => {
    const t = mountTable({ rows: rowsOf(1, 101), total: 101 })
    t.state.page = 3
    t.rows.value = []
    t.total.value = 100
    await nextTick()
    await nextTick()
    expect(t.state.page).toBe(2)
  })

  it('keeps the rows on a failed refresh, and shows the error card only without rows', async () => {
    const withRows = mountTable({ rows: rowsOf(2), error: new Error('offline') })
    expect(withRows.w.findAll('tr[data-row-key]')).toHaveLength(2)
    expect(withRows.w.find('[data-error-kind]').exists()).toBe(false)
    const without = mountTable({ rows: [], error: new Error('offline') })
    expect(without.w.find('[data-error-kind]').exists()).toBe(true)
  })

  it('offers to clear filters when a filtered list is empty', async () => {
    const t = mountTable({ rows: [], filtered: true })
    expect(t.w.text()).toContain('Nothing matches these filters')
    await t.w.get('.ui-empty button').trigger('click')
    expect(t.w.findComponent(DataTable).emitted('clear-filters')).toHaveLength(1)
  })

  it('selects rows with Space and ranges with Shift', async () => {
    const t = mountTable({ rows: rowsOf(6), selectable: true })
    const rowsEl = () => t.w.findAll('tr[data-row-key]')
    await rowsEl()[1].trigger('keydown', { key: ' ' })
    await rowsEl()[4].trigger('keydown', { key: 'x', shiftKey: true })
    expect([...t.state.selected].sort()).toEqual(['2', '3', '4', '5'])
    expect(rowsEl()[2].attributes('aria-selected')).toBe('true')
    expect(document.body.querySelector('[role="toolbar"]')?.textContent).toContain('4 selected')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await nextTick()
    expect(t.state.selected.size).toBe(0)
  })

  it('emits row-click on Enter and on clicks outside the row\'s own controls', async () => {
    const t = mountTable({ rows: rowsOf(2), clickable: true, selectable: true })
    const row = t.w.findAll('tr[data-row-key]')[0]
    await row.trigger('keydown', { key: 'Enter' })
    await row.get('td:nth-child(2)').trigger('click')
    // the selection boxes' code comes after the rows
    await vi.waitFor(() => expect(row.find('button[role="checkbox"]').exists()).toBe(true))
    await row.get('button[role="checkbox"]').trigger('click')
    const emitted = t.w.findComponent(DataTable).emitted('row-click')!
    expect(emitted).toHaveLength(2)
    expect(t.state.selected.has('1')).toBe(true)
  })

  it('exports the page on screen with visible columns', async () => {
    const created: Blob[] = []
    const origCreate = URL.createObjectURL
    URL.createObjectURL = vi.fn((b: Blob) => {
      created.push(b)
      return 'blob:x'
    }) as never
    URL.revokeObjectURL = vi.fn()
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {})
    const t = mountTable({ rows: [{ id: 1, name: '=1+1', sum: 5 }], csvName: 'Leads: 2026/12' })
    await t.w.get('.ui-dt-toolbar .ui-btn').trigger('click')
    expect(click).toHaveBeenCalledOnce()
    // read the bytes: decoding as text would drop the byte-order mark
    const bytes = new Uint8Array(await created[0].arrayBuffer())
    expect([...bytes.slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf])
    expect(new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes)).toBe('\ufeffName,Sum\r\n\'=1+1,5\r\n')
    click.mockRestore()
    URL.createObjectURL = origCreate
  })
})
