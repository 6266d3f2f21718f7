// The frame's navigation and top bar, in a chunk of their own: they come just after the
// first screen's rows.
export { default as MobileTabBar } from './MobileTabBar.vue'
export { default as SideNav } from './SideNav.vue'
export { default as TopBar } from './TopBar.vue'
