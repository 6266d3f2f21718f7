// Mentra's list of conversations, shared by the screen and the start-up, which asks it
// while the screen's code is still loading.
import { api, keys } from '../../api'

export const conversationsQuery = () => ({ queryKey: keys.ai.conversations(), queryFn: () => api.ai.conversations() })
