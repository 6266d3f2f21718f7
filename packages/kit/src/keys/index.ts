export * from './labels'
export { default as KbdKey } from './KbdKey.vue'
