// Which errors a crash boundary takes: those raised while a component sets itself up,
// draws itself or runs a lifecycle step. Vue names the source in development and
// gives a short code ("…#runtime-1") in production builds; both are read here.

const CRASH_CODES = new Set(['0', '1', '15', 'bc', 'c', 'bm', 'm', 'bu', 'u', 'bum', 'um', 'a', 'da'])
const CRASH_TEXTS = new Set([
  'setup function', 'render function', 'component update', 'beforeCreate hook', 'created hook',
  'beforeMount hook', 'mounted hook', 'beforeUpdate hook', 'updated', 'beforeUnmount hook',
  'unmounted hook', 'activated hook', 'deactivated hook',
])

export function isCrash(info: string): boolean {
  const m = /#runtime-([a-z0-9]+)$/.exec(info)
  return m ? CRASH_CODES.has(m[1]) : CRASH_TEXTS.has(info)
}
