import { describe, expect, it } from 'vitest'
import { firstProblem, savedCampaign, sortCampaigns, type CampaignForm } from './campaign'
import { aCampaign } from '../../test/records'

const form: CampaignForm = { name: 'Open day', channel: 'email', subject: 'Saturday', body: 'Come', template_id: null, segment: {}, when: 'now', scheduled_at: null }
const now = Date.parse('2026-05-01T10:00:00Z')

describe('campaign editor', () => {
  it.each<[Partial<CampaignForm>, number | null, string | null]>([
    [{}, null, null],
    [{ name: '  ' }, 3, 'name'],
    [{ body: ' ' }, 3, 'body'],
    [{ subject: ' ' }, 3, 'subject'],
    [{ channel: 'sms', subject: '' }, 3, null],
    [{}, 0, 'reach'],
    [{ when: 'later' }, 3, 'when'],
    [{ when: 'later', scheduled_at: '2026-05-01T09:59:00.000Z' }, 3, 'past'],
    [{ when: 'later', scheduled_at: '2026-05-01T10:30:00.000Z' }, 3, null],
  ])('%j with %s reachable: %s', (change, reachable, problem) => {
    expect(firstProblem({ ...form, ...change }, reachable, now)).toBe(problem)
  })

  it('saves a draft without its time and an SMS without a subject', () => {
    const later = { ...form, when: 'later' as const, scheduled_at: '2026-05-02T05:00:00.000Z', segment: { stage_keys: [], tags: ['vip'] } }
    expect(savedCampaign(4, later, 'draft')).toEqual({
      id: 4, name: 'Open day', channel: 'email', subject: 'Saturday', body: 'Come', template_id: null, segment: { tags: ['vip'] }, status: 'draft', scheduled_at: null,
    })
    expect(savedCampaign(null, later, 'scheduled').scheduled_at).toBe('2026-05-02T05:00:00.000Z')
    expect(savedCampaign(null, { ...form, channel: 'sms' }, 'draft').subject).toBeNull()
  })

  it('orders the cards by status, then the latest first', () => {
    const list = [
      aCampaign({ id: 1, status: 'sent', sent_at: '2026-04-01T00:00:00Z' }),
      aCampaign({ id: 2, status: 'draft', created_at: '2026-04-03T00:00:00Z' }),
      aCampaign({ id: 3, status: 'sending', sent_at: '2026-04-02T00:00:00Z' }),
      aCampaign({ id: 4, status: 'sent', sent_at: '2026-04-05T00:00:00Z' }),
      aCampaign({ id: 5, status: 'cancelled', created_at: '2026-04-09T00:00:00Z' }),
      aCampaign({ id: 6, status: 'scheduled', created_at: '2026-04-01T00:00:00Z' }),
    ]
    expect(sortCampaigns(list).map((c) => c.id)).toEqual([3, 6, 2, 4, 1, 5])
  })
})
