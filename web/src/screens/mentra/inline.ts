// Elements for inline Markdown records: text nodes, strong, em, code and links by their rules.
import { h, type VNode } from 'vue'
import { RouterLink } from 'vue-router'
import { linkOpen, parseInline, type Inline, type LinkPlace } from './markdown'

export function renderInline(nodes: Inline[], place: LinkPlace = 'normal'): (VNode | string)[] {
  return nodes.map((n) => {
    switch (n.kind) {
      case 'text':
        return n.text
      case 'code':
        return h('code', { class: 'md-code' }, n.text)
      case 'bold':
        return h('strong', renderInline(n.children, place))
      case 'italic':
        return h('em', renderInline(n.children, place))
      case 'link': {
        const label = renderInline(n.children, place)
        const open = linkOpen(n.target, place)
        if (open === 'none') return h('span', { class: 'md-link-text' }, label)
        if (open === 'router') return h(RouterLink, { to: n.target, class: 'md-link' }, () => label)
        return h('a', { href: n.target, target: '_blank', rel: 'noopener noreferrer', class: 'md-link' }, label)
      }
    }
  })
}

export const inlineText = (text: string, place: LinkPlace = 'normal') => renderInline(parseInline(text), place)
