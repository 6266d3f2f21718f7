export * from './define'
export * from './icons'
export * from './glyphs'
