// An answer of Mentra's: its Markdown text, and its tables with figure columns aligned right.
import { computed, defineComponent, h } from 'vue'
import MarkdownText from './MarkdownText'
import { inlineText } from './inline'
import { splitAnswer, type AnswerTable } from './markdown'

function renderTable(t: AnswerTable) {
  const cellClass = (col: number) => (t.figures[col] ? 'is-figure' : undefined)
  return h('div', { class: 'md-table-wrap' }, [
    h('table', { class: 'md-table' }, [
      h('thead', [h('tr', t.head.map((c, i) => h('th', { class: cellClass(i), scope: 'col' }, inlineText(c))))]),
      h('tbody', t.rows.map((row) => h('tr', row.map((c, i) => h('td', { class: cellClass(i) }, inlineText(c)))))),
    ]),
  ])
}

export default defineComponent({
  name: 'MentraAnswer',
  props: { text: { type: String, required: true } },
  setup(props) {
    const parts = computed(() => splitAnswer(props.text))
    return () =>
      h(
        'div',
        { class: 'mentra-answer' },
        parts.value.map((p) => (p.kind === 'table' ? renderTable(p) : h(MarkdownText, { text: p.text }))),
      )
  },
})
