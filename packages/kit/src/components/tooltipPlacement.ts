// Where a tooltip's panel goes beside its trigger, apart from the input rules so that a
// screen with tooltips but no number or phone field does not load those.

export type Side = 'top' | 'bottom' | 'left' | 'right'
export type Align = 'start' | 'center' | 'end'

export interface Rect {
  top: number
  left: number
  right: number
  bottom: number
  width: number
  height: number
}

export interface TooltipPlacement {
  side: Side
  x: number
  y: number
  /** position of the arrow along the panel's edge */
  arrow: number
}

const OPPOSITE: Record<Side, Side> = { top: 'bottom', bottom: 'top', left: 'right', right: 'left' }
const M = 8

/** Where a tooltip panel goes: the preferred side when it fits (or neither fits), else the opposite. */
export function placeTooltip(
  trigger: Rect,
  panel: { width: number; height: number },
  side: Side,
  align: Align,
  offset: number,
  win: { width: number; height: number },
): TooltipPlacement {
  const fits = (s: Side) => {
    switch (s) {
      case 'top':
        return trigger.top - offset - panel.height >= M
      case 'bottom':
        return trigger.bottom + offset + panel.height <= win.height - M
      case 'left':
        return trigger.left - offset - panel.width >= M
      case 'right':
        return trigger.right + offset + panel.width <= win.width - M
    }
  }
  const used = fits(side) || !fits(OPPOSITE[side]) ? side : OPPOSITE[side]
  // when the window is too narrow the lower bound wins
  const clamp = (v: number, hi: number) => Math.max(M, Math.min(v, hi))
  let x: number
  let y: number
  let arrow: number
  if (used === 'top' || used === 'bottom') {
    y = used === 'top' ? trigger.top - offset - panel.height : trigger.bottom + offset
    x = align === 'start' ? trigger.left : align === 'end' ? trigger.right - panel.width : trigger.left + (trigger.width - panel.width) / 2
    x = clamp(x, win.width - M - panel.width)
    const centre = trigger.left + trigger.width / 2
    arrow = Math.max(6, Math.min(centre - x - 5, panel.width - 16))
  } else {
    x = used === 'left' ? trigger.left - offset - panel.width : trigger.right + offset
    y = align === 'start' ? trigger.top : align === 'end' ? trigger.bottom - panel.height : trigger.top + (trigger.height - panel.height) / 2
    y = clamp(y, win.height - M - panel.height)
    const centre = trigger.top + trigger.height / 2
    arrow = Math.max(6, Math.min(centre - y - 5, panel.height - 16))
  }
  return { side: used, x: Math.round(x), y: Math.round(y), arrow: Math.round(arrow) }
}
