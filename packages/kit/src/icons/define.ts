// Icons are drawn on a 24-unit grid from a short spec: parts joined by "|".
// A part is a path ("M…"), a circle ("c:cx,cy,r") or a rounded rectangle ("r:x,y,w,h,rx").
// No prefix draws a 1.5-unit round stroke; "*" fills it, "~" fills it at half opacity.
import { h, type FunctionalComponent, type SVGAttributes } from 'vue'

export interface IconProps {
  size?: number | string
}

export type IconComponent = FunctionalComponent<IconProps>

function partNode(part: string) {
  let spec = part.trim()
  let mode: 'stroke' | 'fill' | 'half' = 'stroke'
  if (spec.startsWith('*')) {
    mode = 'fill'
    spec = spec.slice(1)
  } else if (spec.startsWith('~')) {
    mode = 'half'
    spec = spec.slice(1)
  }
  const paint: SVGAttributes =
    mode === 'stroke'
      ? { fill: 'none', stroke: 'currentColor', 'stroke-width': 1.5, 'stroke-linecap': 'round', 'stroke-linejoin': 'round' }
      : { fill: 'currentColor', stroke: 'none', ...(mode === 'half' ? { opacity: 0.5 } : {}) }
  if (spec.startsWith('c:')) {
    const [cx, cy, r] = spec.slice(2).split(',').map(Number)
    return h('circle', { cx, cy, r, ...paint })
  }
  if (spec.startsWith('r:')) {
    const [x, y, width, height, rx] = spec.slice(2).split(',').map(Number)
    return h('rect', { x, y, width, height, rx: rx || 0, ...paint })
  }
  return h('path', { d: spec, ...paint })
}

// a pure function: the icons nobody imports are left out of the build
/* @__NO_SIDE_EFFECTS__ */
export function defineIcon(name: string, spec: string): IconComponent {
  const parts = spec.split('|').filter((p) => p.trim() !== '')
  const icon: IconComponent = (props) => {
    const size = props.size ?? 20
    return h(
      'svg',
      {
        xmlns: 'http://www.w3.org/2000/svg',
        viewBox: '0 0 24 24',
        width: size,
        height: size,
        fill: 'none',
        'aria-hidden': 'true',
        focusable: 'false',
      },
      parts.map(partNode),
    )
  }
  icon.displayName = name
  icon.props = { size: { type: [Number, String], default: 20 } }
  return icon
}
