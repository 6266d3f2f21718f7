// Every desk bundle in English, as one chunk.
import { mergeBundles } from './bundles'

export default mergeBundles('en', import.meta.glob('./bundles/en/*.json', { eager: true, import: 'default' }))
