// The fixed tables of the sample centre: its managers' personas, catalogue, call
// scripts, templates and the texts its families and managers say. Read-only data,
// shared by the sample build and the built-in library.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/sql.h"

namespace crm::seed {

// One admissions manager of the sample centre; the numbers make the persona.
struct SampleAgent {
  std::string username;
  std::string full_name;
  std::vector<int64_t> new_lead_waits;  // minutes each untouched new enquiry has waited
  std::vector<int64_t> reply_waits;     // minutes each unanswered family message has waited
  int64_t user_id;
  int64_t first_response_min, first_response_max;
  double script_coverage;     // share of a script's steps gone through
  double full_line_rate;      // chance the family's answer stays whole
  double monologue_rate;      // chance of a boastful sentence after a line
  double note_rate;           // chance a call gets a note
  double follow_up_rate;      // chance of a hand-written follow-up after a first call
  double missed_call_factor;  // raises the chance of unanswered attempts
  int64_t monthly_enrol_goal;
  std::array<int, 5> open_counts;
  std::array<int, 3> enrolled_counts;
  std::array<int, 3> lost_counts;
  std::array<int, 3> task_counts;  // overdue, due today, upcoming
};
extern const std::vector<SampleAgent> SAMPLE_AGENTS;

struct SampleStage {
  std::string key, name, kind;
  int64_t probability;
  std::string color;
  std::optional<int64_t> sla_hours;
};
extern const std::vector<SampleStage> SAMPLE_STAGES;

struct SampleSource {
  std::string key, name, kind;
  int64_t monthly_cost;
  std::array<uint32_t, 3> weights;  // for a lead planned enrolled, lost, any other
};
extern const std::vector<SampleSource> SAMPLE_SOURCES;

struct SampleCourse {
  std::string name, category;
  int64_t price;
  int64_t duration_months;
  uint32_t weight;
  int64_t youngest, oldest;
};
extern const std::vector<SampleCourse> SAMPLE_COURSES;

struct ScriptStepRecord {
  std::string id, title, kind, say, tip, expects, client_says;
};
struct SampleScript {
  std::string name, purpose, description;
  std::vector<ScriptStepRecord> steps;
};
extern const std::vector<SampleScript> SAMPLE_SCRIPTS;

struct SampleObjection {
  std::string id, trigger, reply, tip;
};
extern const std::vector<SampleObjection> SAMPLE_OBJECTIONS;

struct SampleTemplate {
  std::string name, channel, category, subject, body;  // subject empty: none
};
extern const std::vector<SampleTemplate> SAMPLE_TEMPLATES;

// The stored forms of script steps and objections.
json steps_to_json(const std::vector<ScriptStepRecord>& steps);
json objections_to_json(const std::vector<SampleObjection>& objections);

// Families and their details.
extern const std::vector<std::string> FEMALE_NAMES, MALE_NAMES, SURNAMES, BOYS_NAMES, GIRLS_NAMES;
extern const std::vector<std::string> OPERATOR_CODES, MAIL_DOMAINS, TAGS, DISTRICTS, SCHOOLS, LEAD_NOTES;
extern const std::vector<std::string> INBOUND_TEXTS;  // the questions that wait for an answer

// Loss reasons with their weights (they add up to the number of lost leads).
extern const std::vector<std::pair<std::string, int>> LOST_REASONS;
extern const char* const kNoAnswerReason;
extern const char* const kDefaultLossReason;

// What is said in the stories and calls.
extern const char* const kPersonalFollowUp;
extern const std::vector<std::string> REPLIES_AFTER_FOLLOW_UP, REPLIES_AFTER_TRIAL;
extern const std::vector<std::string> FILLER_LINES, OBJECTION_LINES, WEAK_ANSWERS;
extern const char* const kCallbackLine;
extern const char* const kRefusalLine;
extern const char* const kTalkItOverLine;
extern const char* const kRefusalClosing;
extern const char* const kRefusalClosingShort;
extern const char* const kCallbackClosing;
extern const char* const kCallbackClosingShort;
extern const std::vector<std::string> NOTES_ENROLLED, NOTES_CALLBACK, NOTES_TRIAL_BOOKED, NOTES_NOT_INTERESTED,
    NOTES_AFTER_TRIAL, NOTES_GENERAL;
extern const std::vector<std::string> VISIT_NOTES;
extern const std::vector<std::string> CAMPAIGN_REPLIES;

// The desk's busy hours: local hour, weight of activity, how often families answer (%).
struct HourRow {
  int hour, weight, answer_pct;
};
extern const std::vector<HourRow> HOUR_TABLE;

// The centre's own name and branch as its sample texts spell them.
extern const char* const kCentreName;
extern const char* const kBranchName;
extern const char* const kStaffMailDomain;

}  // namespace crm::seed
