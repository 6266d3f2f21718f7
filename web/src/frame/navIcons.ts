// The navigation's icons, outline and filled, by entry: a chunk of their own that comes with
// the navigation, after the first screen's rows.
import type { Component } from 'vue'
import {
  IcBolt, IcBoltDuo, IcCall, IcCallDuo, IcChecklist, IcChecklistDuo, IcKanban, IcKanbanDuo, IcLead,
  IcLeadDuo, IcMedal, IcMedalDuo, IcMegaphone, IcMegaphoneDuo, IcMessages, IcMessagesDuo, IcOverview,
  IcOverviewDuo, IcPodium, IcPodiumDuo, IcReports, IcReportsDuo, IcSettings, IcSettingsDuo, IcSparkles,
  IcSparklesDuo, IcTemplate, IcTemplateDuo, IcToday, IcTodayDuo,
} from '@orrinvale/kit'

export const NAV_ICONS = {
  overview: [IcOverview, IcOverviewDuo],
  today: [IcToday, IcTodayDuo],
  leads: [IcLead, IcLeadDuo],
  pipeline: [IcKanban, IcKanbanDuo],
  calls: [IcCall, IcCallDuo],
  inbox: [IcMessages, IcMessagesDuo],
  tasks: [IcChecklist, IcChecklistDuo],
  campaigns: [IcMegaphone, IcMegaphoneDuo],
  automations: [IcBolt, IcBoltDuo],
  library: [IcTemplate, IcTemplateDuo],
  mentra: [IcSparkles, IcSparklesDuo],
  team: [IcPodium, IcPodiumDuo],
  coach: [IcMedal, IcMedalDuo],
  reports: [IcReports, IcReportsDuo],
  settings: [IcSettings, IcSettingsDuo],
} satisfies Record<string, readonly [Component, Component]>

export type NavIcons = typeof NAV_ICONS
