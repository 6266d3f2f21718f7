// A chart drawn beside a screen's first figures: its series, axes and options code loads
// once it is first drawn, its place held at its height meanwhile (the drawing library
// itself comes later still).
import { h, type Component, type FunctionalComponent } from 'vue'
import { lazyComponent } from '../components/lazy'

function later<T extends Component>(loader: () => Promise<{ default: T }>): T {
  const part = lazyComponent(loader)
  const drawn: FunctionalComponent = (_props, { attrs, slots }) => {
    if (part.component) return h(part.component, attrs, slots)
    part.load().catch((e: unknown) => console.error('[kit] a chart did not load', e))
    return h('div', { style: { height: typeof attrs.height === 'string' ? attrs.height : '240px' } })
  }
  drawn.inheritAttrs = false
  return drawn as unknown as T
}

export const AreaChartLater = later(() => import('./AreaChart.vue'))
