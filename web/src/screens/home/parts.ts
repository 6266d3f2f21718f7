// The two faces of "/", each in a chunk of its own: leadership's overview and everybody
// else's day. The route loads the one the person gets before drawing it.
import { lazyComponent } from '@orrinvale/kit'

export const ADMIN_HOME = lazyComponent(() => import('./AdminOverview.vue'))
export const AGENT_HOME = lazyComponent(() => import('./AgentToday.vue'))

export async function loadHome(isAdmin: boolean): Promise<void> {
  await (isAdmin ? ADMIN_HOME : AGENT_HOME).load()
}
