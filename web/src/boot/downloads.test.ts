import { afterEach, describe, expect, it, vi } from 'vitest'
import { fakeCore, offline } from '../test/fakeCore'

let core = fakeCore({})
vi.mock('../api/core', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../api/core')>()),
  callCore: (op: string, args: unknown) => core.impl(op, args),
}))

const { interceptDownloads } = await import('./bootPage')
const { toasts } = await import('../feedback/toasts')

function click(href: string, download: string | null) {
  const a = document.createElement('a')
  a.href = href
  if (download !== null) a.setAttribute('download', download)
  const inner = document.createElement('span')
  a.append(inner)
  document.body.append(a)
  const e = new MouseEvent('click', { bubbles: true, cancelable: true })
  inner.addEventListener('click', (ev) => interceptDownloads(ev as MouseEvent))
  inner.dispatchEvent(e)
  a.remove()
  return e
}

afterEach(() => {
  for (const t of [...toasts.list]) toasts.dismiss(t.id)
})

describe('downloads inside the window', () => {
  it('saves a generated file through the core, as "export" when the name is empty', async () => {
    core = fakeCore({ 'files.save': { path: '/home/u/Downloads/export', name: 'export', folder: '/home/u/Downloads' } })
    const e = click('data:text/csv;base64,YSxi', '')
    expect(e.defaultPrevented).toBe(true)
    await vi.waitFor(() => expect(toasts.list).toHaveLength(1))
    expect(core.calls[0]).toEqual({ op: 'files.save', args: { name: 'export', data_base64: 'YSxi' } })
    expect(toasts.list[0]).toMatchObject({ tone: 'success', title: 'crm.common.fileSaved', description: 'export' })
  })

  it('shows the not-saved toast when the core refuses', async () => {
    core = fakeCore({ 'files.save': offline() })
    click('DATA:text/plain,hi', 'notes.txt')
    await vi.waitFor(() => expect(toasts.list).toHaveLength(1))
    expect(core.calls[0].args.name).toBe('notes.txt')
    expect(toasts.list[0]).toMatchObject({ tone: 'error', title: 'crm.common.fileNotSaved' })
  })

  it('leaves ordinary links and downloads of web addresses alone', () => {
    core = fakeCore({})
    expect(click('https://example.test/a.csv', 'a.csv').defaultPrevented).toBe(false)
    expect(click('data:text/plain,hi', null).defaultPrevented).toBe(false)
    expect(core.calls).toHaveLength(0)
  })
})
