// Shared by dialogs and drawers: where the first focus goes when one opens.
export function firstFocusable(root: HTMLElement | null | undefined): HTMLElement | null {
  if (!root) return null
  return root.querySelector<HTMLElement>('[autofocus], input:not([type="hidden"]), textarea, select')
}
