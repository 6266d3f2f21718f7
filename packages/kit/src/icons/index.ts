export * from './define'
export * from './icons'
export * from './duo'
export * from './glyphs'
