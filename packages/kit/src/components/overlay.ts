// Shared by dialogs, drawers and sheets: where the focus goes when one opens, and where it
// goes back when one has closed: to what opened it, also when that was inside an overlay
// that was closing at the time (a dialog whose button opens a drawer), and to the page's main
// region when the opener is no longer on the page.

import { watch, type Ref } from 'vue'

/** The first field of an opening overlay: one marked for it, else the first input, text area or select. */
export function firstFocusable(root: HTMLElement | null | undefined): HTMLElement | null {
  if (!root) return null
  return root.querySelector<HTMLElement>('[autofocus], [data-autofocus], input:not([type="hidden"]), textarea, select')
}

const OPEN_OVERLAY = '[role="dialog"][data-state="open"], [role="alertdialog"][data-state="open"]'
const CLOSING_OVERLAY = '[role="dialog"][data-state="closed"], [role="alertdialog"][data-state="closed"]'

/** the opener of the overlay that began closing last, handed on to an overlay it opens at once */
let handedOn: { opener: HTMLElement; at: number } | null = null
const HAND_ON_MS = 1000

/**
 * For an overlay: `opened` when it takes the focus (before moving it), `closed` from its
 * close-focus event. The primitive would note what had the focus when its content mounted,
 * which is the body when the opener was a button that went busy, or a button of a dialog
 * that is on its way out; this notes the opener that the person actually used.
 */
export function useReturnFocus(open: Ref<boolean>) {
  let opener: HTMLElement | null = null
  watch(open, (now, before) => {
    if (before && !now && opener) handedOn = { opener, at: Date.now() }
  })
  return {
    opened() {
      const active = document.activeElement
      const lost = !(active instanceof HTMLElement) || active === document.body || !!active.closest(CLOSING_OVERLAY)
      const recent = handedOn && Date.now() - handedOn.at < HAND_ON_MS && handedOn.opener.isConnected ? handedOn.opener : null
      opener = lost ? recent : active
    },
    closed(e: Event) {
      // an overlay opened meanwhile holds the focus now; otherwise back to the opener
      if (document.querySelector(OPEN_OVERLAY)) e.preventDefault()
      else if (opener?.isConnected) {
        e.preventDefault()
        opener.focus({ preventScroll: true })
      }
      opener = null
      keepFocusInPage()
    },
  }
}

/**
 * Call when an overlay has closed. The primitive gives the focus back to the opener; when
 * the opener is gone (a row that was drawn again, a toast that left) the focus would fall to
 * the body, and a keyboard user would start again at the top: the page's main region takes
 * it instead. Runs after the primitive's own return, and never while another overlay is open.
 */
export function keepFocusInPage(doc: Document = document): void {
  const check = () => {
    const active = doc.activeElement
    if (active && active !== doc.body) return
    if (doc.querySelector(OPEN_OVERLAY)) return
    doc.querySelector<HTMLElement>('main')?.focus({ preventScroll: true })
  }
  requestAnimationFrame(() => setTimeout(check, 0))
}

/**
 * True for a field of a dialog, drawer or sheet that is still opening. A field there that asks
 * for the first focus leaves it to the overlay's opening: focusing itself while mounting would
 * come before the overlay notes what opened it, and the focus could not go back there on
 * closing. A field that appears later, while the overlay holds the focus, may take it.
 */
export function overlayOpening(el: Element | null | undefined): boolean {
  const overlay = el?.closest('[role="dialog"], [role="alertdialog"]')
  return !!overlay && !overlay.contains(el?.ownerDocument.activeElement ?? null)
}
