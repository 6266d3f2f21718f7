// The answer of every core operation, as the page reads it: each type is inferred from its
// description in contract.ts, which callCore checks every answer against, so a type and
// its check cannot drift apart.

import type * as C from './contract'
import type { Infer } from './schema'

export type Role = Infer<typeof C.Role>
export type User = Infer<typeof C.User>
export type StageKind = Infer<typeof C.StageKind>
export type Stage = Infer<typeof C.Stage>
export type Source = Infer<typeof C.Source>
export type Course = Infer<typeof C.Course>
/** A source or a course: what the catalogue's lists share. */
export type CatalogRecord = Source | Course
export type CatalogAnswer = Infer<typeof C.CatalogAnswer>
export type SampleAccount = Infer<typeof C.SampleAccount>
export type LoginAnswer = Infer<typeof C.LoginAnswer>

export type Lead = Infer<typeof C.Lead>
export type LeadPage = Infer<typeof C.LeadPage>
export type Changed = Infer<typeof C.Changed>
export type TagCount = Infer<typeof C.TagCount>
export type LeadCreated = Infer<typeof C.LeadCreated>
export type ImportAnswer = Infer<typeof C.ImportAnswer>
export type Activity = Infer<typeof C.Activity>
export type Task = Infer<typeof C.Task>

export type Message = Infer<typeof C.Message>
export type Conversation = Infer<typeof C.Conversation>
/** A family that wrote and has no answer yet (the day's list). */
export type WaitingEntry = Conversation
export type ChannelStats = Infer<typeof C.ChannelStats>

export type RubricScore = Infer<typeof C.RubricScore>
export type CallReview = Infer<typeof C.CallReview>
export type TranscriptLine = Infer<typeof C.TranscriptLine>
export type Call = Infer<typeof C.Call>
/** A call of a report card's lists, with its review. */
export type CardCall = Call
export type QueueKind = Infer<typeof C.QueueKind>
export type QueueEntry = Infer<typeof C.QueueEntry>
export type CallStep = Infer<typeof C.CallStep>

export type ScriptStep = Infer<typeof C.ScriptStep>
export type ScriptObjection = Infer<typeof C.ScriptObjection>
export type Script = Infer<typeof C.Script>
export type Template = Infer<typeof C.Template>
export type Rendered = Infer<typeof C.Rendered>

export type AutomationTrigger = Infer<typeof C.AutomationTrigger>
export type AutomationStep = Infer<typeof C.AutomationStep>
export type Automation = Infer<typeof C.Automation>
export type RunStep = Infer<typeof C.RunStep>
export type AutomationRun = Infer<typeof C.AutomationRun>
export type Segment = Infer<typeof C.Segment>
export type CampaignStats = Infer<typeof C.CampaignStats>
export type CampaignStatus = Infer<typeof C.CampaignStatus>
export type Campaign = Infer<typeof C.Campaign>
export type CampaignPreview = Infer<typeof C.CampaignPreview>

export type Badges = Infer<typeof C.Badges>
export type CoreEvent = Infer<typeof C.CoreEvent>
export type EventsSince = Infer<typeof C.EventsSince>
export type Notice = Infer<typeof C.Notice>

export type ChannelSettings = Infer<typeof C.ChannelSettings>
export type Settings = Infer<typeof C.Settings>
export type Features = Record<(typeof C.FEATURE_NAMES)[number], boolean>
export type SyncState = Infer<typeof C.SyncState>
export type SyncStatus = Infer<typeof C.SyncStatus>
export type WorkspaceStatus = Infer<typeof C.WorkspaceStatus>
export type CentreLink = Infer<typeof C.CentreLink>
export type CentreStatus = Infer<typeof C.CentreStatus>
export type CentreImport = Infer<typeof C.CentreImport>
export type SavedFile = Infer<typeof C.SavedFile>
export type Recording = Infer<typeof C.Recording>

export type KpiFigure = Infer<typeof C.KpiFigure>
export type FunnelRow = Infer<typeof C.FunnelRow>
export type SourceRow = Infer<typeof C.SourceRow>
export type CourseRow = Infer<typeof C.CourseRow>
export type LeaderRow = Infer<typeof C.LeaderRow>
export type HeatCell = Infer<typeof C.HeatCell>
export type Overview = Infer<typeof C.Overview>
export type TodayStats = Infer<typeof C.TodayStats>
export type Tone = Infer<typeof C.Tone>
export type InsightCard = Infer<typeof C.InsightCard>
/** The day's tip: one of Mentra's notes. */
export type TodayTip = InsightCard
export type TodayReport = Infer<typeof C.TodayReport>

export type NextAction = Infer<typeof C.NextAction>
export type Insight = Infer<typeof C.Insight>
export type LeadCard = Infer<typeof C.LeadCard>
export type MessageDraft = Infer<typeof C.MessageDraft>
export type AiStatus = Infer<typeof C.AiStatus>
export type AiMessage = Infer<typeof C.AiMessage>
export type AiConversationSummary = Infer<typeof C.AiConversationSummary>
export type AiConversation = Infer<typeof C.AiConversation>
export type AskReply = Infer<typeof C.AskReply>
/** The person a report card is about. */
export type AgentUser = User
export type AgentFigures = Infer<typeof C.AgentFigures>
export type AgentCard = Infer<typeof C.AgentCard>
export type TeamReport = Infer<typeof C.TeamReport>
export type Pulse = Infer<typeof C.Pulse>

export type {
  AutomationInput, CallResult, CampaignInput, CourseInput, DraftRequest, LeadImportRow, LeadInput, LeadQuery, MessageInput, OpArgs,
  OpName, RenderRequest, ScriptInput, SettingsPatch, SourceInput, StageInput, TaskInput, TemplateInput, UserInput,
} from './contract'
