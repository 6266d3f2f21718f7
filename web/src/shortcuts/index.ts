export * from './registry'
export { default as KbdKey } from './KbdKey.vue'
