// One live call, from opening to the next lead: the script for the lead and the call with it,
// a switch of script, the lines said and the objections answered (shown one after another),
// the outcome that ends the call, the review asked for again while the after-call dialog is
// open, a recording attached, and the call discarded when the screen is left.
import { computed, getCurrentScope, onScopeDispose, ref, shallowRef, type Ref } from 'vue'
import { api, isEngineError, type Call, type Family, type QueueEntry, type Script, type Stage } from '../../api'
import type { ConfirmAnswer, ConfirmRequest } from '../../feedback/confirm'
import { failureText } from '../../feedback/failures'
import { stepIdsOf, transcriptOf, type TranscriptLine } from '../shared/callText'
import { wholeSecondsUtc } from './live'
import { useCallClock } from './useCallClock'
import { useCallOutcome } from './useCallOutcome'
import { pause, useDisplayQueue } from './useDisplayQueue'
import { useReviewPolling } from './useReviewPolling'
import { useScriptProgress } from './useScriptProgress'

export type AttachState = 'idle' | 'sending' | 'sent' | 'failed'

export interface LiveCallDeps {
  leadId: Ref<number>
  t: (key: string) => string
  confirm: (request: ConfirmRequest) => Promise<ConfirmAnswer | null>
  toast: { error(title: string, options?: { description?: string }): void; warning(title: string): void; success(title: string): void }
  refresh: (...families: Family[]) => Promise<void>
  stages: () => readonly Stage[]
  leadStageKey: () => string | null | undefined
  /** Whose queue the next lead comes from: everyone's (null) for leadership. */
  queueUser: () => number | null
  now?: () => number
}

export function useLiveCall(deps: LiveCallDeps) {
  const { t } = deps
  const script = shallowRef<Script | null>(null)
  const noScript = ref(false)
  const call = shallowRef<Call | null>(null)
  const starting = ref(true)
  const failure = ref<string | null>(null)
  const lines = ref<TranscriptLine[]>([])
  const listening = ref(false)
  const hint = ref<string | null>(null)
  const busy = ref(false)
  const notes = ref('')
  const finishing = ref(false)
  const finished = shallowRef<Call | null>(null)
  const dialogOpen = ref(false)
  const next = shallowRef<QueueEntry | null>(null)
  const attach = ref<AttachState>('idle')
  const discarded = ref(false)
  let left = false

  const progress = useScriptProgress(script)
  const display = useDisplayQueue()
  const clock = useCallClock(() => (finished.value ? finished.value.duration_sec : null), deps.now)
  const result = useCallOutcome({ stages: deps.stages, leadStageKey: deps.leadStageKey, now: deps.now })
  const review = useReviewPolling({ call: finished, asking: () => dialogOpen.value, fetch: (id) => api.calls.get(id), now: deps.now })

  const ended = computed(() => finished.value !== null)
  const live = computed(() => call.value !== null && !ended.value && !discarded.value)

  /** Opening: the script for the lead (or the one asked for), then the call with it. */
  async function start(requested: number | null, keepClock: boolean) {
    starting.value = true
    failure.value = null
    let chosen: Script | null = null
    let none = false
    try {
      chosen = await api.scripts.forLead(deps.leadId.value, requested)
    } catch (e) {
      if (isEngineError(e) && e.code === 'not_found' && requested === null) none = true
      else {
        failure.value = failureText(e, t)
        starting.value = false
        return
      }
    }
    try {
      const started = await api.calls.start(deps.leadId.value, chosen?.id ?? null)
      // A call that started after the screen was left is nobody's: discard it.
      if (left) {
        void api.calls.cancel(started.id).catch(() => {})
        return
      }
      display.reset()
      script.value = chosen
      noScript.value = none
      call.value = started
      progress.restart(stepIdsOf(started.steps_done))
      lines.value = transcriptOf(started.transcript)
      listening.value = false
      hint.value = null
      if (!keepClock) clock.startAt(started.started_at)
    } catch (e) {
      failure.value = failureText(e, t)
    } finally {
      starting.value = false
    }
  }

  /** A new lead on the same screen: nothing of the last visit stays. */
  function resetVisit() {
    display.reset()
    discarded.value = false
    script.value = null
    noScript.value = false
    call.value = null
    finished.value = null
    dialogOpen.value = false
    next.value = null
    notes.value = ''
    result.clear()
    attach.value = 'idle'
    lines.value = []
    progress.restart([])
    review.stop()
  }

  /** Another script: asked first once something was said or covered; the clock runs on. */
  async function switchScript(id: number | null) {
    if (id === null || id === script.value?.id || ended.value || starting.value) return
    if (progress.covered.value.size > 0 || lines.value.length > 0) {
      const ok = await deps.confirm({
        title: t('crm.calls.live.switch.title'),
        message: t('crm.calls.live.switch.text'),
        confirmLabel: t('crm.calls.live.switch.confirm'),
      })
      if (!ok) return
    }
    await start(id, true)
  }

  const showLine = (line: TranscriptLine) => display.push(() => void lines.value.push(line))
  const showHint = (text: string | null | undefined) => {
    if (text) display.push(() => void (hint.value = text))
  }

  /** The step on screen was said: the family's answer follows after a moment, then the hint. */
  async function sayIt() {
    const step = progress.current.value
    if (!call.value || !step || busy.value || starting.value || ended.value) return
    if (progress.covered.value.has(step.id)) {
      progress.advance()
      return
    }
    busy.value = true
    const n = clock.seconds.value
    try {
      const answer = await api.calls.say(call.value.id, step.id)
      if (step.say) showLine({ at: n, who: 'agent', text: step.say })
      const family = answer.client_line
      if (family && family.text) {
        display.push(() => void (listening.value = true))
        display.push(() => pause(1000))
        display.push(() => void (listening.value = false))
        showLine(family)
      }
      showHint(answer.hint)
      progress.said([...stepIdsOf(answer.steps_done), step.id])
    } catch (e) {
      deps.toast.error(failureText(e, t))
    } finally {
      busy.value = false
    }
  }

  /** The open objection was answered: what the family said, the reply and its tip. */
  async function answerObjection() {
    const o = progress.objection.value
    if (!o || !call.value || busy.value || ended.value) return
    busy.value = true
    const n = clock.seconds.value
    try {
      const answer = await api.calls.objection(call.value.id, o.id)
      const family = answer.client_line
      showLine(family && family.text ? family : { at: n, who: 'client', text: o.trigger })
      if (o.reply) showLine({ at: n + 2, who: 'agent', text: o.reply })
      showHint(answer.hint || o.tip || null)
      progress.answered(o.id)
    } catch (e) {
      deps.toast.error(failureText(e, t))
    } finally {
      busy.value = false
    }
  }

  /** Ends the call with its outcome once what is being shown has been shown. */
  async function endCall() {
    const outcome = result.outcome.value
    if (!call.value || !outcome || finishing.value || ended.value) return
    if (outcome === 'callback' && !result.callbackAt.value) {
      deps.toast.warning(t('crm.calls.live.chooseCallback'))
      return
    }
    finishing.value = true
    await display.drained(1500)
    try {
      const done = await api.calls.finish(call.value.id, {
        outcome,
        notes: notes.value.trim(),
        callback_at: outcome === 'callback' && result.callbackAt.value ? wholeSecondsUtc(result.callbackAt.value) : null,
        stage_key: result.moveTo.value ?? null,
        duration_sec: clock.seconds.value,
      })
      finished.value = done
      dialogOpen.value = true
      review.start()
      void deps.refresh('calls', 'calls-queue', 'lead', 'leads', 'today', 'tasks')
      void findNext()
    } catch (e) {
      deps.toast.error(failureText(e, t))
    } finally {
      finishing.value = false
    }
  }

  async function findNext() {
    try {
      const queue = await api.calls.queue({ user_id: deps.queueUser() })
      next.value = queue.find((e) => e.lead.id !== deps.leadId.value) ?? null
    } catch {
      next.value = null
    }
  }

  async function attachRecording(file: File) {
    if (!finished.value) return
    attach.value = 'sending'
    try {
      await api.recordings.uploadData(finished.value.id, file)
      attach.value = 'sent'
      deps.toast.success(t('crm.calls.recording.sent'))
      void deps.refresh('calls')
    } catch (e) {
      attach.value = 'failed'
      deps.toast.error(t('crm.calls.recording.notSent'), { description: failureText(e, t) })
    }
  }

  /** Leaving a live call discards it, after asking; anything else leaves at once. */
  async function mayLeave(): Promise<boolean> {
    if (!live.value) return true
    const ok = await deps.confirm({
      title: t('crm.calls.live.leave.title'),
      message: t('crm.calls.live.leave.text'),
      confirmLabel: t('crm.calls.live.leave.confirm'),
      cancelLabel: t('crm.calls.live.leave.stay'),
      tone: 'danger',
    })
    if (!ok) return false
    const id = call.value?.id
    discarded.value = true
    call.value = null
    display.stop()
    if (id) await api.calls.cancel(id).catch(() => {})
    return true
  }

  if (getCurrentScope()) onScopeDispose(() => (left = true))

  return {
    script, noScript, call, starting, failure, lines, listening, hint, busy, notes, finishing, finished, dialogOpen, next, attach,
    ended, live, progress, clock, result,
    start, resetVisit, switchScript, sayIt, answerObjection, endCall, attachRecording, mayLeave,
  }
}

export type LiveCall = ReturnType<typeof useLiveCall>
