export type Temperature = 'hot' | 'warm' | 'cold'

/** Hot leads in the danger tone, warm in the warning tone, cold neutral; one flame for all. */
export const TEMPERATURE_TONES: Record<Temperature, 'danger' | 'warning' | 'neutral'> = { hot: 'danger', warm: 'warning', cold: 'neutral' }
