// Page actions every screen may use: open a lead's drawer over the current page, or
// start a call with a lead.
import { useRouter } from 'vue-router'
import { patchQuery } from '@orrinvale/kit'

/** A function that opens the lead drawer as a new history entry, so Back closes it. */
export function useOpenLead(): (leadId: number) => void {
  const router = useRouter()
  return (leadId) => void patchQuery(router, { lead: String(leadId) }, true)
}

/** A function that goes to the live call with a lead, with a chosen script when given. */
export function useStartCall(): (leadId: number, scriptId?: number | null) => void {
  const router = useRouter()
  return (leadId, scriptId) =>
    void router.push({ path: `/calls/live/${leadId}`, query: scriptId != null ? { script: String(scriptId) } : {} })
}
