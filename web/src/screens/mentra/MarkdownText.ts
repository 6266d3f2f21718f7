// One Markdown text of Mentra's, built as elements: headings, paragraphs, lists, checklists,
// quotes, rules and code. No part of the text is ever inserted as HTML.
import { computed, defineComponent, h, type PropType } from 'vue'
import { inlineText } from './inline'
import { parseBlocks, type Block } from './markdown'
import './markdown.css'

function renderBlock(b: Block) {
  switch (b.kind) {
    case 'code':
      return h('pre', { class: 'md-pre' }, [h('code', b.text)])
    case 'heading':
      return h(`h${b.level}`, { id: b.id, class: 'md-heading' }, inlineText(b.text))
    case 'rule':
      return h('hr', { class: 'md-rule' })
    case 'quote':
      return h('blockquote', { class: 'md-quote' }, inlineText(b.text, 'quote'))
    case 'checklist':
      return h(
        'ul',
        { class: 'md-checklist' },
        b.items.map((item) =>
          h('li', { class: item.done ? 'is-done' : undefined, 'data-done': item.done ? 'true' : 'false' }, [
            h('span', { class: 'md-check', 'aria-hidden': 'true' }, item.done ? '✓' : ''),
            h('span', inlineText(item.text, 'checklist')),
          ]),
        ),
      )
    case 'bullets':
      return h('ul', { class: 'md-list' }, b.items.map((item) => h('li', inlineText(item))))
    case 'numbers':
      return h('ol', { class: 'md-list', start: b.start === 1 ? undefined : b.start }, b.items.map((item) => h('li', inlineText(item))))
    case 'paragraph':
      return h('p', { class: 'md-p' }, inlineText(b.text))
  }
}

export default defineComponent({
  name: 'MarkdownText',
  props: {
    text: { type: String, required: true },
    size: { type: String as PropType<'md' | 'lg'>, default: 'md' },
  },
  setup(props) {
    const blocks = computed(() => parseBlocks(props.text))
    return () => h('div', { class: ['md-text', `md-text--${props.size}`] }, blocks.value.map(renderBlock))
  },
})
