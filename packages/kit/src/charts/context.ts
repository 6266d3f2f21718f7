import type { InjectionKey } from 'vue'

export type PngExporter = (background: string) => string | null

export interface ChartCardContext {
  register(exporter: PngExporter | null): void
}

export const CHART_CARD_KEY: InjectionKey<ChartCardContext> = Symbol('chart-card')
