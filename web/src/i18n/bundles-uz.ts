// Every desk bundle in Uzbek, as one chunk.
import { mergeBundles } from './bundles'

export default mergeBundles('uz', import.meta.glob('./bundles/uz/*.json', { eager: true, import: 'default' }))
