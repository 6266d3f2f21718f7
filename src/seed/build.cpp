// The sample build: empties the sample's tables, writes its settings, lays out the
// calendar of working days and runs every builder in a fixed order inside one
// transaction, drawing from one fixed-seed generator.
#include "db/clock.h"
#include "db/settings.h"
#include "db/tables.h"
#include "seed/sample.h"
#include "seed/sample_data.h"
#include "seed/seed.h"

namespace crm {

namespace {

// The list runs newest first and skips Sundays (weekday 0), so index 0 is today, or Saturday when
// today is a Sunday, and a larger index lies further back. With six days a week, 150 entries reach
// back about 25 weeks.
std::vector<int64_t> working_days(int64_t today) {
  std::vector<int64_t> days;
  for (int64_t day = today; days.size() < 150; --day)
    if (weekday_of_day(day) != 0) days.push_back(day);
  return days;
}

}  // namespace

// An unknown key gives an empty string, not an error.
std::string sample_stage_name(const std::string& key) {
  for (const seed::SampleStage& s : seed::SAMPLE_STAGES)
    if (s.key == key) return s.name;
  return "";
}

// The fallback covers "no_answer", which has no row in the table, and any other outcome not
// listed.
std::string call_outcome_title(const std::string& outcome) {
  static const std::pair<const char*, const char*> titles[] = {
      {"busy", "Call: busy"},
      {"interested", "Call: interested"},
      {"enrolled", "Call: enrolled"},
      {"callback", "Call: asked to call back"},
      {"trial_booked", "Call: trial lesson booked"},
      {"wrong_number", "Call: wrong number"},
      {"not_interested", "Call: not interested"},
  };
  for (const auto& [key, title] : titles)
    if (outcome == key) return title;
  return "Call: no answer";
}

int64_t local_to_utc(int64_t local_seconds) { return local_seconds - kLocalOffsetSeconds; }

void build_sample(Db& db) {
  empty_tables(db, &TableInfo::sample);
  // SQLite keeps its AUTOINCREMENT counters in this table; clearing them lets ids start from 1
  // again, in step with the lead numbers passed below.
  execute_sql(db, "DELETE FROM sqlite_sequence");

  put_setting(db, "is_demo", true);
  put_setting(db, "demo_activity", true);
  put_setting(db, "demo_speed", 60);
  // A centre name or branch that is already stored is kept.
  if (!get_setting(db, "centre_name")) put_setting(db, "centre_name", seed::kCentreName);
  if (!get_setting(db, "branch")) put_setting(db, "branch", seed::kBranchName);

  // The clock is read once, and today and the calendar follow from it. Both must be set before the
  // builders run, since the timestamp code indexes the calendar.
  seed::SampleContext ctx(db, now_seconds());
  ctx.today = local_day_of(ctx.now);
  ctx.calendar = working_days(ctx.today);

  seed::seed_staff(ctx);
  const std::vector<seed::SamplePlan> plans = seed::sample_plans(ctx);
  for (size_t i = 0; i < plans.size(); ++i) seed::sample_lead_story(ctx, int64_t(i + 1), plans[i]);
  seed::sample_tasks(ctx, plans);
  seed::sample_campaigns(ctx, plans);
  seed::sample_notices(ctx, plans);

  // These totals are derived from the finished rows, so they come after every builder. A lead
  // without open tasks gets NULL here.
  execute_sql(db,
              "UPDATE leads SET next_action_at = (SELECT MIN(due_at) FROM tasks WHERE tasks.lead_id = leads.id AND "
              "tasks.done_at IS NULL)");
  execute_sql(db,
              "UPDATE templates SET usage_count = (SELECT COUNT(*) FROM messages WHERE messages.template_id = "
              "templates.id)");
  // The EXISTS test leaves automations without runs untouched instead of setting their last run to
  // NULL.
  execute_sql(db,
              "UPDATE automations SET last_run_at = (SELECT MAX(started_at) FROM automation_runs WHERE "
              "automation_runs.automation_id = automations.id) WHERE EXISTS (SELECT 1 FROM automation_runs WHERE "
              "automation_runs.automation_id = automations.id)");
}

void seed_sample(Db& db) {
  in_transaction(db, [&] { build_sample(db); });
}

}  // namespace crm
