// The widget kit of Orrinvale CRM: design tokens, formatters, composables and components.
import './styles/index.css'

// texts, formats, preferences, appearance
export * from './i18n'
export * from './format'
export * from './util/prefs'
export { mediaQuery, prefersReducedMotion } from './util/media'
export { afterPaint, whenIdle } from './util/idle'
export { lazyComponent, type LazyComponent } from './components/lazy'
export * from './stores/ui'
export * from './theme/appearance'
export { startFonts } from './theme/fonts'

// icons, keys and composables
export * from './icons'
export * from './keys'
export * from './composables'

// foundation: buttons, tooltips, fields and inputs
export * from './components/field'
export * from './components/tones'
export {
  parseNumberText,
  numberText,
  stepNumber,
  clampNumber,
  roundTo,
  uzPhone,
  newPasswordAcceptable,
} from './components/inputLogic'
export { placeTooltip, type TooltipPlacement, type Side, type Align, type Rect } from './components/tooltipPlacement'
export { default as UiSpinner } from './components/UiSpinner.vue'
export { default as UiButton } from './components/UiButton.vue'
export { default as IconButton } from './components/IconButton.vue'
export { default as UiTooltip, resetTooltipGroup } from './components/UiTooltip'
export { default as FormField } from './components/FormField.vue'
export { default as TextInput } from './components/TextInput.vue'
export { default as TextArea } from './components/TextArea.vue'
export { default as NumberInput } from './components/NumberInput.vue'
export { default as PhoneInput } from './components/PhoneInput.vue'
export { default as NewPasswordFields } from './components/NewPasswordFields.vue'

// overlays and menus
export { default as UiPopover } from './components/UiPopover.vue'
export { default as UiDialog } from './components/UiDialog.vue'
export { default as UiDrawer } from './components/UiDrawer.vue'
export { default as BottomSheet } from './components/BottomSheet.vue'
export {
  default as CommandMenu,
  type CommandMenuGroup,
  type CommandMenuHint,
  type CommandMenuItem,
} from './components/CommandMenu.vue'
export { keepFocusInPage } from './components/overlay'
export { default as DropdownMenu, loadDropdownPanel } from './components/DropdownMenu'
export type * from './components/menu'

// choices
export { default as CheckBox } from './components/CheckBox.vue'
export { default as ToggleSwitch } from './components/ToggleSwitch.vue'
export { default as SegmentedControl, type SegmentOption } from './components/SegmentedControl.vue'
export { default as RadioCards, type RadioCardOption } from './components/RadioCards.vue'

// page building blocks and status displays
export { default as PageHeader } from './components/PageHeader.vue'
export { default as UiTabs } from './components/UiTabs.vue'
export type { TabItem } from './components/TabStrip.vue'
export { default as PageSection } from './components/PageSection.vue'
export { default as SplitView } from './components/SplitView.vue'
export { default as AuthFrame } from './components/AuthFrame.vue'
export { default as InlineAlert } from './components/InlineAlert.vue'
export { default as EmptyState } from './components/EmptyState.vue'
export { default as ErrorState } from './components/ErrorState.vue'
export { default as SkeletonBlock } from './components/SkeletonBlock.vue'
export { default as ProgressBar, type ProgressSegment } from './components/ProgressBar.vue'
export { default as ProgressRing } from './components/ProgressRing.vue'
export { default as StatusPill } from './components/StatusPill.vue'
export { default as UiBadge } from './components/UiBadge.vue'
export { default as UserAvatar } from './components/UserAvatar.vue'
export { default as RelativeTime } from './components/RelativeTime.vue'
export { default as StickyActionBar } from './components/StickyActionBar.vue'

// selects and option lists
export * from './select/options'
export { default as OptionRow } from './select/OptionRow.vue'
export { default as OptionList, type OptionSource } from './select/OptionList.vue'
export { default as SelectBox } from './select/SelectBox.vue'
export { default as ComboBox } from './select/ComboBox.vue'
export { default as MultiSelect } from './select/MultiSelect.vue'
export { holdLater } from './select/hold'
export { MultiSelectLater, SegmentedControlLater, SelectBoxLater, TextInputLater } from './select/later'

// dates and times
export * from './date/timeLogic'
export { default as CalendarGrid } from './date/CalendarGrid.vue'
export { default as DatePicker } from './date/DatePicker.vue'
export { default as TimePicker } from './date/TimePicker.vue'
export { default as DateTimeField } from './date/DateTimeField.vue'

// data table and export
export * from './table/csv'
export * from './table/state'
export * from './table/columns'
export { default as DataTable } from './table/DataTable.vue'
export { default as BulkActionBar } from './table/BulkActionBar.vue'
export { default as ExportButton } from './table/ExportButton.vue'

// KPI tiles and charts
export * from './charts/chartLogic'
export { useChartTheme, chartPalette, readChartTheme, resolveColor } from './charts/theme'
export { CHART_CARD_KEY, type ChartCardContext, type PngExporter } from './charts/context'
export { default as KpiCard } from './charts/KpiCard.vue'
export { default as KpiStrip, type KpiItem } from './charts/KpiStrip.vue'
export { default as DeltaBadge } from './charts/DeltaBadge.vue'
export { default as SparkLine } from './charts/SparkLine.vue'
export { default as ChartCard } from './charts/ChartCard.vue'
export { default as ChartCanvas } from './charts/ChartCanvas'
export { default as ChartLoading } from './charts/ChartLoading.vue'
export { default as CartesianChart } from './charts/CartesianChart.vue'
export { default as AreaChart } from './charts/AreaChart.vue'
export { AreaChartLater } from './charts/later'
export { default as BarChart } from './charts/BarChart.vue'
export { default as LineChart } from './charts/LineChart.vue'

// the desk's shared pieces
export { default as KanbanBoard, type KanbanColumn, type KanbanMove } from './crm/KanbanBoard.vue'
export { moveKey, type Arrangement } from './crm/kanbanLogic'
export { default as FileDrop } from './crm/FileDrop.vue'
export { fileAccepted, pickFiles, type FileRefusal } from './crm/fileRules'
export { default as ScoreRing } from './crm/ScoreRing.vue'
export { default as StagePill } from './crm/StagePill.vue'
export { default as TempBadge } from './crm/TempBadge.vue'
export { TEMPERATURE_TONES, type Temperature } from './crm/temperature'
export { default as GradeBadge } from './crm/GradeBadge.vue'
export { default as TaskTick } from './crm/TaskTick.vue'
export { default as ChannelIcon } from './crm/ChannelIcon.vue'
