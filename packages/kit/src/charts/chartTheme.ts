// The chart colours before the design tokens are read, and their shape.
export interface ChartTheme {
  text: string
  muted: string
  subtle: string
  border: string
  surface: string
  surface2: string
  primary: string
  success: string
  warning: string
  danger: string
  info: string
  series: string[]
  compare: string
  fontFamily: string
  dark: boolean
}

export const LIGHT_THEME: ChartTheme = {
  text: '#201e1d',
  muted: '#5c544a',
  subtle: '#6b6359',
  border: '#201e1d1a',
  surface: '#fffdfa',
  surface2: '#f1ebe1',
  primary: '#a85a27',
  success: '#4a7636',
  warning: '#915f12',
  danger: '#b23f2e',
  info: '#3d6b8f',
  series: ['#c8632a', '#099393', '#af3d34', '#3577ab', '#d3a329', '#1d754c', '#914373', '#819f47'],
  compare: '#819f47',
  fontFamily: 'Figtree Variable, sans-serif',
  dark: false,
}
