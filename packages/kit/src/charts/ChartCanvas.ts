// The chart drawing loads as a separate piece on first use, with a skeleton meanwhile.
import { defineAsyncComponent } from 'vue'
import ChartLoading from './ChartLoading.vue'

export default defineAsyncComponent({
  loader: () => import('./ChartCanvasImpl.vue'),
  loadingComponent: ChartLoading,
  delay: 150,
})
