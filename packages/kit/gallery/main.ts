import { createApp, h } from 'vue'
import { createPinia } from 'pinia'
import { RouterView, createRouter, createWebHistory } from 'vue-router'
import { watchAppearance } from '../src'
import KitGallery from './KitGallery.vue'

const router = createRouter({ history: createWebHistory(), routes: [{ path: '/:p(.*)*', component: KitGallery }] })
const app = createApp({ render: () => h(RouterView) })
app.use(createPinia())
app.use(router)
watchAppearance()
router.isReady().then(() => {
  app.mount('#app')
  ;(window as unknown as { __galleryReady: boolean }).__galleryReady = true
})
