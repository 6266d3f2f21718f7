// The filled ("Duo") forms of the navigation's icons, apart from the rest so that they load
// with the navigation and not with every screen.
import { defineIcon } from './define'

export const IcTodayDuo = defineIcon('IcTodayDuo', '~r:3,4.5,18,16.5,3|*r:7,2.25,2,5,1|*r:15,2.25,2,5,1|*c:12,14.75,2.6')
export const IcMessagesDuo = defineIcon('IcMessagesDuo', '~M4 6.5A2.5 2.5 0 0 1 6.5 4h11A2.5 2.5 0 0 1 20 6.5v8a2.5 2.5 0 0 1-2.5 2.5H10l-4.5 3.5V17H6.5A2.5 2.5 0 0 1 4 14.5z|*r:7.5,8.25,9,1.5,.75|*r:7.5,11.75,5.5,1.5,.75')
export const IcOverviewDuo = defineIcon('IcOverviewDuo', '*r:3.5,3.5,8,10,2|~r:12.5,3.5,8,6,2|~r:12.5,10.5,8,10,2|~r:3.5,14.5,8,6,2')
export const IcReportsDuo = defineIcon('IcReportsDuo', '~M6.5 3h7.2l4.8 4.8V19a2 2 0 0 1-2 2h-10a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z|*r:7.75,13,1.5,4.5,.75|*r:11.25,10.5,1.5,7,.75|*r:14.75,14,1.5,3,.75')
export const IcSettingsDuo = defineIcon('IcSettingsDuo', '~r:3,5.25,18,3.5,1.75|*c:16,7,3|~r:3,15.25,18,3.5,1.75|*c:8,17,3')
export const IcLeadDuo = defineIcon('IcLeadDuo', '~c:11,8,4|~M3.5 20.5c.5-4 3.6-7 7.5-7 1 0 2 .2 2.8.5v6.5z|*r:17,13.5,2,7,1|*r:14.5,16,7,2,1')
export const IcMedalDuo = defineIcon('IcMedalDuo', '~M7 3h3.5l2.2 5.5H9.5z|~M13.5 3H17l-2.7 5.5h-3.2z|~c:12,15,6|*c:12,15,2.75')
export const IcCallDuo = defineIcon('IcCallDuo', '~M6.6 3.8 9 3.5l1.6 4-2 1.4a11 11 0 0 0 6.5 6.5l1.4-2 4 1.6-.3 2.4a2 2 0 0 1-2 1.7A16 16 0 0 1 4.9 5.8a2 2 0 0 1 1.7-2z|M15 3.5a6 6 0 0 1 5.5 5.5|M15 7a2.5 2.5 0 0 1 2 2')
export const IcBoltDuo = defineIcon('IcBoltDuo', '~M13 3 5 13.5h6L10.5 21 19 10.5h-6z|*M13 3 5 13.5h6z')
export const IcChecklistDuo = defineIcon('IcChecklistDuo', '~r:3,4,6,5.5,1.5|~r:3,10,6,5.5,1.5|~r:3,16,6,5.5,1.5|*r:11,6,9,2,1|*r:11,12,9,2,1|*r:11,18,9,2,1')
export const IcKanbanDuo = defineIcon('IcKanbanDuo', '~r:3,3.5,5,13,1.5|*r:9.5,3.5,5,17,1.5|~r:16,3.5,5,9,1.5')
export const IcSparklesDuo = defineIcon('IcSparklesDuo', '*M10 3l1.8 4.7 4.7 1.8-4.7 1.8L10 16l-1.8-4.7L3.5 9.5l4.7-1.8z|~M17.5 13.5l1 2.5 2.5 1-2.5 1-1 2.5-1-2.5-2.5-1 2.5-1z')
export const IcTemplateDuo = defineIcon('IcTemplateDuo', '*r:3,3.5,18,5,2|~r:3,10,5.5,10.5,2|~r:10,10,11,10.5,2')
export const IcMegaphoneDuo = defineIcon('IcMegaphoneDuo', '~M3.5 9.5v5A1.5 1.5 0 0 0 5 16h2.5l7 4.5v-17l-7 4.5H5a1.5 1.5 0 0 0-1.5 1.5z|M17.5 9a4 4 0 0 1 0 6|*M7.5 16.5l1 4h3l-1-3.8z')
export const IcPodiumDuo = defineIcon('IcPodiumDuo', '*r:9,7.5,6,13,1.25|~r:3,11.5,6,9,1.25|~r:15,13.5,6,7,1.25')
