// Every desk bundle in Russian, as one chunk.
import { mergeBundles } from './bundles'

export default mergeBundles('ru', import.meta.glob('./bundles/ru/*.json', { eager: true, import: 'default' }))
