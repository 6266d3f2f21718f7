// Which bundles the build makes a chunk wait for, from the keys its code names.
import { describe, expect, it } from 'vitest'
import { bundlesNamed } from './bundleKeys'

const keys = new Map([
  ['leads', ['crm.leads.title', 'crm.leads.delete.text']],
  // the lead card keeps its texts under crm.leads. too
  ['lead', ['crm.leads.delete.title', 'crm.inbox.reply']],
  ['inbox', ['crm.inbox.title']],
  ['common', ['crm.common.outcome.busy', 'crm.common.outcome.enrolled']],
])

describe('bundles named by code', () => {
  it.each([
    ['a whole key', `t('crm.leads.delete.text')`, ['leads']],
    ['a whole key of the lead card', `t("crm.leads.delete.title")`, ['lead']],
    ['the start of a key, completed by the code', `t('crm.common.outcome.' + o)`, ['common']],
    ['a template that completes a key', 't(`crm.leads.${part}.title`)', ['lead', 'leads']],
    ['a namespace two bundles share', "t(`crm.inbox.${k}`)", ['inbox', 'lead']],
    ['a name that is no key', `useDataTable({ id: 'crm.leads' })`, []],
    ['an expression, not a text', `crm.isAdmin ? 1 : 2`, []],
    ['any key at all', `t('crm.' + family + '.title')`, ['common', 'inbox', 'lead', 'leads']],
  ])('%s', (_what, code, want) => {
    expect([...bundlesNamed(keys, code)].sort()).toEqual(want)
  })
})
