// The sample centre's people, catalogue and library: six accounts, seven stages, nine
// sources and courses, five call scripts, fifteen templates and seven automations.
// Rows are numbered from 1 in insertion order; the rest of the build relies on those ids.
#include "db/clock.h"
#include "db/config.h"
#include "db/records.h"
#include "db/session.h"
#include "seed/sample.h"
#include "seed/sample_data.h"
#include "seed/seed.h"

namespace crm::seed {

namespace {

// Fills the tables the sample leads later refer to: users, stages, sources, courses, scripts,
// templates and automations. seed_staff runs three inserters that walk the fixed tables and write
// one row per entry, all dated back from the single instant ctx.now. Only the accounts get an
// explicit id. The ids that insert_row returns are dropped here, so the order of the tables is
// what links later rows to these.
constexpr int64_t kDay = 86400;

std::string days_before(const SampleContext& ctx, int64_t days) { return iso_from_epoch(ctx.now - days * kDay); }

// The id is also the last digit of the phone number, so an id of two digits would make the number
// one digit longer.
void insert_user(SampleContext& ctx, int64_t id, const std::string& username, const std::string& full_name,
                 const std::string& role, const std::string& title, int64_t daily_goal, int64_t monthly_goal,
                 int64_t age_days, const std::string& hash) {
  insert_row(ctx.db, "users",
             {{"id", id},
              {"username", username},
              {"password_hash", hash},
              {"full_name", full_name},
              {"role", role},
              {"title", title},
              {"phone", "+99890100010" + std::to_string(id)},
              {"email", username + "@" + kStaffMailDomain},
              {"active", true},
              {"daily_call_goal", daily_goal},
              {"monthly_enrol_goal", monthly_goal},
              {"created_at", days_before(ctx, age_days)}});
}

void insert_staff(SampleContext& ctx) {
  // One hash for all six accounts: they share the configured sample password.
  const std::string hash = hash_password(sample_password());
  // Stops before the first account is written, so no user row can carry an empty hash.
  if (hash.empty()) throw internal_error("the sample password could not be hashed");
  // The director takes id 1, so no entry of SAMPLE_AGENTS may use it. Both goals are zero for this
  // account.
  insert_user(ctx, 1, "lola", "Lola Namunova", "admin", "Director", 0, 0, 420, hash);
  // Paired with SAMPLE_AGENTS by position. The loop is bounded by that table, so adding a manager
  // there needs another age here.
  const int64_t ages[] = {400, 340, 280, 220, 21};
  for (size_t i = 0; i < SAMPLE_AGENTS.size(); ++i) {
    const SampleAgent& a = SAMPLE_AGENTS[i];
    insert_user(ctx, a.user_id, a.username, a.full_name, "agent", "Admissions manager", 6, a.monthly_enrol_goal,
                ages[i], hash);
  }
}

// Stories store a stage, source or course as its table index plus one. Inserting an entry in the
// middle of a table therefore shifts the ids of those after it.
void insert_catalogue(SampleContext& ctx) {
  int64_t position = 1;
  for (const SampleStage& s : SAMPLE_STAGES) {
    insert_row(ctx.db, "stages",
               {{"key", s.key},
                {"name", s.name},
                {"position", position++},
                {"kind", s.kind},
                {"color", s.color},
                {"probability", s.probability},
                {"sla_hours", s.sla_hours ? json(*s.sla_hours) : json(nullptr)}});
  }
  for (const SampleSource& s : SAMPLE_SOURCES) {
    insert_row(
        ctx.db, "sources",
        {{"key", s.key}, {"name", s.name}, {"kind", s.kind}, {"monthly_cost", s.monthly_cost}, {"active", true}});
  }
  for (const SampleCourse& c : SAMPLE_COURSES) {
    insert_row(ctx.db, "courses",
               {{"name", c.name},
                {"category", c.category},
                {"price", c.price},
                {"duration_months", c.duration_months},
                {"level", nullptr},
                {"active", true}});
  }
}

void insert_library(SampleContext& ctx) {
  // Converted once, because each script row stores the same full list.
  const json objections = objections_to_json(SAMPLE_OBJECTIONS);
  const std::string library_instant = days_before(ctx, 34);
  for (const SampleScript& s : SAMPLE_SCRIPTS) {
    insert_row(ctx.db, "scripts",
               {{"name", s.name},
                {"purpose", s.purpose},
                {"description", s.description},
                {"language", "en"},
                {"active", true},
                {"steps", steps_to_json(s.steps)},
                {"objections", objections},
                {"updated_at", library_instant}});
  }
  for (const SampleTemplate& t : SAMPLE_TEMPLATES) {
    insert_row(ctx.db, "templates",
               {{"name", t.name},
                {"channel", t.channel},
                {"category", t.category},
                {"subject", t.subject.empty() ? json(nullptr) : json(t.subject)},
                {"body", t.body},
                {"language", "en"},
                {"usage_count", 0},
                {"updated_at", library_instant}});
  }
  // The position in this list becomes the automation's id, which story.cpp uses as a plain number
  // for its runs and their names.
  for (const SampleAutomation& a : sample_automations()) {
    // A negative last_run_days is stored as null. Otherwise the run lies that many days and 47
    // minutes back: 0 gives 47 minutes before ctx.now, 2 gives two days and 47 minutes.
    insert_row(ctx.db, "automations",
               {{"name", a.name},
                {"description", a.description},
                {"enabled", a.enabled},
                {"trigger", a.trigger},
                {"actions", a.actions},
                {"runs_count", a.runs_count},
                {"last_run_at",
                 a.last_run_days < 0 ? json(nullptr) : json(iso_from_epoch(ctx.now - a.last_run_days * kDay - 2820))},
                {"created_at", days_before(ctx, 58)}});
  }
}

}  // namespace

void seed_staff(SampleContext& ctx) {
  insert_staff(ctx);
  insert_catalogue(ctx);
  insert_library(ctx);
}

}  // namespace crm::seed
