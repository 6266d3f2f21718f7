/// <reference types="vite/client" />

/** The 14-digit build stamp, the same as /version.json's `build`. */
declare const __BUILD_ID__: string

declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}
