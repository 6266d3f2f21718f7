// The inner parts of the sample build: the build's context, the plan of one sample lead
// and the steps of its story, and the builders that make and write them. Everything
// here runs inside the build's transaction, on the thread that holds the database lock.
#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/clock.h"
#include "db/sql.h"
#include "seed/rng.h"

namespace crm::seed {

// One build: the generator every builder draws from, in a fixed order, and the clock
// reading every sample instant is counted from.
struct SampleContext {
  SampleContext(Db& connection, int64_t instant) : db(connection), now(instant) {}
  Db& db;
  SampleRng rng;
  int64_t now = 0;                // the build's instant, epoch seconds
  int64_t today = 0;              // the local (UTC+5) day number of now
  std::vector<int64_t> calendar;  // 150 working days (local day numbers), newest first
  std::set<std::string> names;
  std::set<std::string> phones;
};

struct CallRecord {
  json lines = json::array();  // {at, text, who}
  std::vector<std::string> steps_done;
  std::string notes;
  int64_t steps_total = 0;
  int64_t duration_sec = 0;
};

enum class StepKind {
  Created,
  Inbound,
  Attempt,
  AnsweredCall,
  Message,
  PersonalMessage,
  FamilyReply,
  StageChange,
  TrialVisit
};

struct SampleStep {
  StepKind kind = StepKind::Created;
  bool next_day = false;  // the delay counts working days, else minutes
  int64_t delay_min = 0, delay_max = 0;
  std::string outcome;                // Attempt, AnsweredCall
  std::optional<int> objection;       // AnsweredCall
  int script_index = 0;               // AnsweredCall
  std::string stage_after;            // AnsweredCall: empty when the call moves nothing
  CallRecord call;                    // AnsweredCall
  std::optional<int64_t> automation;  // Message
  std::string channel;                // Message: app, sms, email or best
  int64_t template_id = 0;            // Message
  std::string text;                   // PersonalMessage, FamilyReply
  bool seen = true;                   // FamilyReply
  std::string stage;                  // StageChange
};

struct SamplePlan {
  std::optional<int> owner;  // persona index into SAMPLE_AGENTS
  std::optional<int64_t> arrived_minutes_ago;
  std::string full_name, given_name, student_given_name, phone;
  std::optional<std::string> student_full_name, email, school, lost_reason, waiting_question;
  std::vector<std::string> tags;
  std::vector<SampleStep> steps;
  std::vector<int64_t> times;  // one instant per step
  std::string contact_kind, language, district, note;
  int64_t student_age = 0;
  int course = 0, source = 0, stage = 0;
  int lost_after_stage = 1;
  int64_t waiting_minutes = 0;
  double freshness = 1.0;
  bool app_installed = false, consent_sms = false, after_hours = false;
  int enrol_path = 0;
};

// Where a story sits in time: an exact instant, or the calendar index of its last day.
struct SampleAnchor {
  bool exact = false;
  int64_t instant = 0;
  int64_t day = 0;
  static SampleAnchor at(int64_t t) { return {true, t, 0}; }
  static SampleAnchor on_day(int64_t k) { return {false, 0, k}; }
};

using TemplateValues = std::vector<std::pair<std::string, std::string>>;

// Local (UTC+5) calendar arithmetic on epoch seconds and day numbers.
// Local days and weekdays are the clock's (db/clock.h: local_day_of, weekday_of_day).
int64_t local_minute_of(int64_t t);           // minutes since local midnight
int64_t utc_at(int64_t day, int64_t minute);  // the UTC instant of a local day and minute

// Plans (one lead each).
SamplePlan sample_lead(SampleContext& ctx, std::optional<int> owner, int stage);
SampleAnchor sample_day(SampleContext& ctx, SamplePlan& plan);
std::vector<SamplePlan> sample_plans(SampleContext& ctx);
TemplateValues sample_template_values(const SamplePlan& plan);
bool is_online_source(const SamplePlan& plan);
std::string fill_sample_text(const std::string& text, const TemplateValues& values);

// Stories and calls.
std::vector<SampleStep> sample_calls(SampleContext& ctx, const SamplePlan& plan);
CallRecord sample_transcript(SampleContext& ctx, const SamplePlan& plan, const std::string& outcome, int script_index,
                             std::optional<int> objection);

// The working-day clock and the instants of a story.
enum class HourMode { Plain, Answering, NotAnswering };
int64_t hour_of_day(SampleContext& ctx, HourMode mode);
int64_t working_day_at(SampleContext& ctx, int64_t k, HourMode mode, int64_t extra);
int64_t next_working_day_at(SampleContext& ctx, int64_t n);
SamplePlan sample_timestamps(SampleContext& ctx, SamplePlan plan, const SampleAnchor& anchor);

// Writers: the staff and library, one lead's history, and the sample's shared rows.
void seed_staff(SampleContext& ctx);
void sample_lead_story(SampleContext& ctx, int64_t lead_id, const SamplePlan& plan);
void sample_tasks(SampleContext& ctx, const std::vector<SamplePlan>& plans);
void sample_campaigns(SampleContext& ctx, const std::vector<SamplePlan>& plans);
void sample_notices(SampleContext& ctx, const std::vector<SamplePlan>& plans);

struct MessageRequest {
  int64_t lead_id = 0;
  int64_t created = 0;
  std::string channel;
  bool inbound = false;
  bool seen = true;
  std::optional<std::string> subject;
  std::string body;
  std::optional<int64_t> template_id, automation_id, campaign_id, user_id;
  std::optional<std::string> title;
};
int64_t sample_messages(SampleContext& ctx, const MessageRequest& request);

}  // namespace crm::seed
