// What a linked centre has switched on, in the order Settings shows it, and the texts of
// each feature and message channel; the Channels section reads the same features.

import type { Component } from 'vue'
import { IcBell, IcChat, IcLetter, IcMicrophone, IcNotes, IcSparkles } from '@orrinvale/kit'
import type { Features } from '../../api'

export type Feature = keyof Features

export const FEATURES: ReadonlyArray<{ key: Feature; icon: Component }> = [
  { key: 'ai', icon: IcSparkles },
  { key: 'sms', icon: IcChat },
  { key: 'email', icon: IcLetter },
  { key: 'push', icon: IcBell },
  { key: 'recordings', icon: IcMicrophone },
  { key: 'transcription', icon: IcNotes },
]

/** The key of a feature's text while it is on or off. */
export const featureText = (key: Feature, on: boolean) => `crm.workspace.feature.${key}.${on ? 'on' : 'off'}`

export interface CentreChannel {
  channel: 'app' | 'sms' | 'email'
  on: boolean
  /** Keys of the lines under the channel's name, in order. */
  lines: string[]
}

/** The three channels of a linked device: the app always, SMS and e-mail as the centre has them. */
export function centreChannels(f: Features): CentreChannel[] {
  return [
    { channel: 'app', on: true, lines: ['crm.workspace.channels.app', featureText('push', f.push), 'crm.workspace.channels.appAccount'] },
    { channel: 'sms', on: f.sms, lines: [featureText('sms', f.sms)] },
    { channel: 'email', on: f.email, lines: [featureText('email', f.email)] },
  ]
}
