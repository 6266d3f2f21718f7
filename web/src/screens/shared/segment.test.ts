import { describe, expect, it } from 'vitest'
import campaigns from '../../i18n/bundles/en/campaigns.json'
import common from '../../i18n/bundles/en/common.json'
import { formatMessage } from '../../i18n/message'
import { campaignProgress, describeSegment, normalizeSegment, sameSegment, shareOf, summarizeSegment, type Segment } from './segment'

const texts: Record<string, string> = { ...common, ...campaigns }
const t = (key: string, args?: Record<string, unknown>, count?: number) => (key in texts ? formatMessage('en', texts[key], args, count) : key)
const cat = {
  stages: [{ key: 'new', name: 'New' }, { key: 'trial', name: 'Trial lesson' }],
  sources: [{ key: 'instagram', name: 'Instagram' }],
  courses: [{ id: 3, name: 'IELTS' }],
  members: [{ id: 7, full_name: 'Dilnoza Karimova' }],
}

describe('segments', () => {
  it('keeps only the conditions that narrow the audience', () => {
    expect(normalizeSegment({ stage_keys: [], tags: ['vip'], app_installed: null, inactive_days: 0, course_ids: [3] })).toEqual({ course_ids: [3], tags: ['vip'] })
    expect(normalizeSegment({ app_installed: false, inactive_days: 14 })).toEqual({ app_installed: false, inactive_days: 14 })
    expect(sameSegment({ stage_keys: [] }, {})).toBe(true)
  })

  it.each<[Segment, string[][], string]>([
    [{}, [], 'Everyone'],
    [{ stage_keys: ['new', 'gone'] }, [['Stages', 'New, gone']], 'New, gone'],
    [
      { course_ids: [3, 9], owner_ids: [7, 8], temperatures: ['hot'], source_keys: ['instagram'] },
      [['Sources', 'Instagram'], ['Courses', 'IELTS, #9'], ['How warm', 'Hot'], ['Whose leads', 'Dilnoza Karimova, #8']],
      'Instagram · IELTS, #9 · +2 more',
    ],
    [
      { tags: ['vip'], inactive_days: 1, app_installed: false },
      [['Orrinvale app', 'No app'], ['No contact for at least', '1 day'], ['Tags', 'vip']],
      'No app · 1 day · +1 more',
    ],
  ])('%j is described and summed up', (segment, lines, summary) => {
    expect(describeSegment(segment, cat, t).map((l) => [l.label, l.value])).toEqual(lines)
    expect(summarizeSegment(segment, cat, t)).toBe(summary)
  })
})

describe('campaign figures', () => {
  it.each([
    [3, 0, null],
    [1, 3, 33],
    [2, 3, 67],
    [5, 4, 100],
  ])('%d of %d is %s %', (part, whole, share) => expect(shareOf(part, whole)).toBe(share))

  it('counts failed messages as having left, never more than the recipients', () => {
    expect(campaignProgress({ recipients: 10, sent: 3, failed: 1 })).toBe(4)
    expect(campaignProgress({ recipients: 2, sent: 2, failed: 1 })).toBe(2)
    expect(campaignProgress(null)).toBe(0)
  })
})
