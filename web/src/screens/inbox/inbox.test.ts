import { describe, expect, it } from 'vitest'
import type { Message } from '../../api'
import { pickChannel, reachOf } from '../shared/reach'
import { conversationArgs, defaultChannel, isFiltered, previewLine, threadDays } from './inbox'
import { aMessage } from '../../test/records'

const msg = (id: number, created_at: string, channel: string, direction = 'out'): Message => aMessage({ id, created_at, channel, direction, body: '' })

describe('conversation list', () => {
  it.each([
    [{ search: '  ', channel: 'all', unreadOnly: false, owner: -1 }, { channel: null, owner_id: null }, false],
    [{ search: ' +998 90 ', channel: 'sms', unreadOnly: true, owner: 7 }, { q: '+998 90', channel: 'sms', unread_only: true, owner_id: 7 }, true],
    [{ search: '', channel: 'all', unreadOnly: false, owner: 3 }, { channel: null, owner_id: 3 }, false],
  ] as const)('%j asks %j (filtered %s)', (state, args, filtered) => {
    expect(conversationArgs(state)).toEqual(args)
    expect(isFiltered(state)).toBe(filtered)
  })

  it('previews subject and body on one line', () => {
    expect(previewLine({ subject: 'Trial', body: 'See you\n\n  tomorrow' })).toBe('Trial · See you tomorrow')
    expect(previewLine({ subject: null, body: 'Hi' })).toBe('Hi')
  })
})

describe('thread', () => {
  it('groups oldest first by the day in Tashkent', () => {
    const days = threadDays([msg(2, '2026-03-02T20:00:00Z', 'sms'), msg(1, '2026-03-02T18:30:00Z', 'sms'), msg(3, '2026-03-01T10:00:00Z', 'app')], 'Asia/Tashkent')
    expect(days.map((d) => [d.day, d.items.map((m) => m.id)])).toEqual([['2026-03-01', [3]], ['2026-03-02', [1]], ['2026-03-03', [2]]])
  })

  it('starts on the channel of the newest inbound message, else the newest one', () => {
    expect(defaultChannel([msg(1, '2026-03-01T10:00:00Z', 'app', 'in'), msg(2, '2026-03-01T11:00:00Z', 'sms')])).toBe('app')
    expect(defaultChannel([msg(1, '2026-03-01T10:00:00Z', 'app'), msg(2, '2026-03-01T11:00:00Z', 'email')])).toBe('email')
    expect(defaultChannel([])).toBeNull()
  })
})

describe('reach of the inbox and the campaign editor', () => {
  const all = { phone: '+998901112233', email: 'a@b.uz', app_installed: true, consent_sms: true, consent_email: true, do_not_contact: false }
  it.each([
    [{}, 'app', true, null],
    [{ do_not_contact: true }, 'app', true, null],
    [{ do_not_contact: true }, 'sms', false, 'doNotContact'],
    [{ phone: '' }, 'sms', false, 'noPhone'],
    [{ phone: ' ' }, 'sms', true, null],
    [{ consent_sms: false }, 'sms', false, 'noSmsConsent'],
    [{ email: null }, 'email', false, 'noEmail'],
    [{ consent_email: false }, 'email', false, 'noEmailConsent'],
    [{ app_installed: false }, 'app', false, 'noApp'],
  ])('%j on %s: reachable %s, reason %s', (change, channel, reachable, reason) => {
    expect(reachOf({ ...all, ...change }, channel)).toEqual({ reachable, reason })
  })

  it('opens on SMS when that is the only way, whatever the newest message came by', () => {
    expect(pickChannel({ ...all, app_installed: false, consent_email: false }, 'app')).toBe('sms')
    expect(pickChannel(null, 'app')).toBeNull()
    expect(reachOf(null, 'app')).toEqual({ reachable: false, reason: null })
  })
})
