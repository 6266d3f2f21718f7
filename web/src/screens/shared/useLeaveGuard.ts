// Leaving a screen that holds something unsaved or live asks first: another address (or
// the same one with another path) runs `mayLeave`, which answers whether to go.
import { onBeforeRouteLeave, onBeforeRouteUpdate, type RouteLocationNormalized } from 'vue-router'

export interface LeaveGuardOptions {
  /** An address change that stays on the screen without asking; by default one with the same path. */
  stays?: (to: RouteLocationNormalized, from: RouteLocationNormalized) => boolean
}

export function useLeaveGuard(mayLeave: () => boolean | Promise<boolean>, options: LeaveGuardOptions = {}): void {
  const stays = options.stays ?? ((to, from) => to.path === from.path)
  onBeforeRouteLeave(() => mayLeave())
  onBeforeRouteUpdate((to, from) => (stays(to, from) ? true : mayLeave()))
}
