// The welcome's eight suggestions: one set for leadership, one for managers. Paired
// suggestions share an icon.
import type { Component } from 'vue'
import {
  IcCall, IcChat, IcFire, IcGraphUp, IcLetter, IcMicrophone, IcPeople, IcRoute, IcStopwatch, IcTarget, IcToday, IcUserCross,
} from '@orrinvale/kit'

export interface Suggestion {
  key: string
  icon: Component
}

export const LEADERSHIP_SUGGESTIONS: readonly Suggestion[] = [
  { key: 'callFirst', icon: IcCall },
  { key: 'goingCold', icon: IcFire },
  { key: 'team', icon: IcPeople },
  { key: 'sources', icon: IcRoute },
  { key: 'lost', icon: IcUserCross },
  { key: 'forecast', icon: IcGraphUp },
  { key: 'response', icon: IcStopwatch },
  { key: 'winBack', icon: IcLetter },
]

export const AGENT_SUGGESTIONS: readonly Suggestion[] = [
  { key: 'myCallFirst', icon: IcCall },
  { key: 'myGoingCold', icon: IcFire },
  { key: 'myDay', icon: IcToday },
  { key: 'myNumbers', icon: IcTarget },
  { key: 'myCalls', icon: IcMicrophone },
  { key: 'myReplies', icon: IcChat },
  { key: 'myResponse', icon: IcStopwatch },
  { key: 'myFollowUp', icon: IcLetter },
]

/** The selected conversation as the address's `c` holds it: a positive whole number, else none. */
export function conversationParam(raw: unknown): number | null {
  const text = Array.isArray(raw) ? raw[0] : raw
  if (typeof text !== 'string' || !/^\d+$/.test(text)) return null
  const n = Number(text)
  return Number.isSafeInteger(n) && n > 0 ? n : null
}
