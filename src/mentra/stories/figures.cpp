// Sources over the last 90 days and the month's forecast: the figures, shared with the
// insight cards, and the stories written from them.
#include <algorithm>
#include <cmath>

#include "db/clock.h"
#include "db/fill.h"
#include "db/limits.h"
#include "db/members.h"
#include "db/text.h"
#include "mentra/detail/phrases.h"
#include "mentra/stories/stories.h"

namespace crm {

namespace {

constexpr int64_t kNinetyDays = 7776000;

// Rounded half away from zero; NaN gives 0.
int64_t round_count(double x) {
  // llround has no defined result for NaN, so it is caught before the conversion.
  if (std::isnan(x)) return 0;
  return static_cast<int64_t>(std::llround(x));
}

std::string leads_word(int64_t n) { return int_text(n) + (n == 1 ? " lead" : " leads"); }

// Midnight of the first day of the current month at UTC+5, as a UTC instant.
std::string month_start() {
  // The offset is added before dividing by 86400, so the day number is the local one. At 20:00 UTC
  // on the last day of a month it is already 01:00 on the 1st at UTC+5, and the new month is used.
  // Subtracting the offset again gives the start as 19:00 UTC on that last day.
  const int64_t local_days = (now_seconds() + kLocalOffsetSeconds) / 86400;
  const LocalDate d = civil_from_days(local_days);
  return iso_from_epoch(days_from_civil(d.year, d.month, 1) * 86400 - kLocalOffsetSeconds);
}

}  // namespace

// Covers the whole centre, with no viewer filter. A lead without a source finds no partner in the
// join to `sources` and is left out. Enrolled means that a lead created in the window stands in a
// won stage now, whenever it got there.
std::vector<SourceFigures> sources_rows(Db& db) {
  std::vector<SourceFigures> out;
  // The window's leads are counted per source and stage first, from leads_source_window,
  // so that the sources and the stages are joined once per pair and not once per lead.
  for (const json& row : query_rows(db,
                                    "SELECT so.name AS name, so.monthly_cost AS cost, SUM(x.n) AS leads, "
                                    "COALESCE(SUM(CASE WHEN s.kind = 'won' THEN x.n ELSE 0 END), 0) AS enrolled FROM "
                                    "(SELECT source_id, stage_id, COUNT(*) AS n FROM leads WHERE created_at >= ?1 "
                                    "GROUP BY source_id, stage_id) x JOIN sources so ON so.id = x.source_id JOIN "
                                    "stages s ON s.id = x.stage_id GROUP BY so.id ORDER BY so.name",
                                    {iso_from_epoch(now_seconds() - kNinetyDays)})) {
    SourceFigures f;
    f.name = std::string(text_or_empty(row, "name"));
    f.leads = rounded_member(row, "leads");
    f.enrolled = rounded_member(row, "enrolled");
    // Multiplying by 100 in double before dividing keeps the fraction for the rounding: 3 of 8 is
    // 37.5 and shows as 38.
    f.conversion_percent =
        f.leads == 0 ? 0 : round_count(static_cast<double>(f.enrolled) * 100.0 / static_cast<double>(f.leads));
    // Three months of cost are set against about three months of leads. A monthly cost of
    // 1,000,000 with 7 enrolments gives 3,000,000 / 7 = 428,571, which the next line cuts to
    // 428,000. With no enrolment or no cost the field stays empty, and story_sources then shows no
    // price and can't call the source the dearest.
    const int64_t quarter_cost = 3 * rounded_member(row, "cost");
    if (f.enrolled >= 1 && quarter_cost >= 1) f.cost_per_enrolment = quarter_cost / f.enrolled / 1000 * 1000;
    out.push_back(std::move(f));
  }
  return out;
}

ForecastFigures forecast_figures(Db& db) {
  ForecastFigures f;
  f.enrolled_this_month = query_int(db,
                                    "SELECT COUNT(*) FROM leads l JOIN stages s ON s.id = l.stage_id WHERE s.kind = "
                                    "'won' AND l.stage_changed_at >= ?1",
                                    {month_start()});
  // The same limited expression is used in both sums below, so the expected enrolments and the
  // expected fees weigh a lead alike.
  const std::string chance = clamped_sql("s.probability", kMaxProbability);
  // Dividing by 100.0 rather than 100 keeps the fraction: open leads at 20, 50 and 80 percent add
  // up to 150 and give 1.5 expected enrolments. For the fees, a value of 600,000 at 50 percent
  // adds 300,000.
  const json row =
      query_row(db, "SELECT COALESCE(SUM(" + chance + "), 0) / 100.0 AS expected, " +
                        whole_total_sql(clamped_money_sql("l.value") + " * " + chance) +
                        " / 100 AS fees FROM leads l JOIN stages s ON s.id = l.stage_id WHERE s.kind = 'open'");
  // The key is checked first because reading a missing key from a const json object is not
  // allowed. Anything that is not a number becomes 0.0 on the next line.
  const json& expected = row.contains("expected") ? row["expected"] : json();
  f.expected_enrolments = expected.is_number() ? expected.get<double>() : 0.0;
  f.expected_fees = rounded_member(row, "fees");
  // With no active agents the sum is 0, which story_forecast takes as "no goal" and then says
  // nothing about one.
  f.team_goal =
      query_int(db, "SELECT COALESCE(SUM(monthly_enrol_goal), 0) FROM users WHERE role = 'agent' AND active = 1");
  return f;
}

std::string story_sources(Db& db) {
  std::vector<SourceFigures> rows = sources_rows(db);
  if (rows.empty())
    return "## Sources\n\nNo lead has a source in the last 90 days, so there is nothing to compare yet.";
  // Best conversion first, then more leads. Full ties keep the name order from sources_rows
  // because the sort is stable. The picks below depend on this order.
  std::stable_sort(rows.begin(), rows.end(), [](const SourceFigures& a, const SourceFigures& b) {
    if (a.conversion_percent != b.conversion_percent) return a.conversion_percent > b.conversion_percent;
    return a.leads > b.leads;
  });

  std::string out = "## Sources, last 90 days\n\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    const SourceFigures& s = rows[i];
    if (i > 0) out += "\n";
    out += "- **" + s.name + "**: " + leads_word(s.leads) + ", " + int_text(s.enrolled) + " enrolled (" +
           int_text(s.conversion_percent) + "%)";
    if (s.cost_per_enrolment) out += " \u00b7 " + format_som(*s.cost_per_enrolment) + " for each enrolment";
  }

  std::vector<std::string> sentences;
  // The rows are sorted, so the first match has the highest conversion among sources with five
  // leads or more. A source with one lead and one enrolment heads the list at 100 percent, but is
  // too small to be named here.
  const auto best =
      std::find_if(rows.begin(), rows.end(), [](const SourceFigures& s) { return s.leads >= 5 && s.enrolled >= 1; });
  if (best != rows.end())
    sentences.push_back("**" + best->name + "** brings the families who enrol: " + int_text(best->conversion_percent) +
                        "% of its leads did.");
  const SourceFigures* dearest = nullptr;
  // On equal cost `>=` lets the later row win, which is the one lower in the conversion order.
  for (const SourceFigures& s : rows)
    if (s.cost_per_enrolment && (!dearest || *s.cost_per_enrolment >= *dearest->cost_per_enrolment)) dearest = &s;
  if (dearest)
    sentences.push_back("**" + dearest->name + "** costs the most, " + format_som(*dearest->cost_per_enrolment) +
                        " for each enrolment: look at it before the next budget.");
  const SourceFigures* weakest = nullptr;
  for (const SourceFigures& s : rows) {
    // The dearest source has its own sentence already and is not named a second time as the
    // weakest.
    if (s.leads < 5 || (dearest && s.name == dearest->name)) continue;
    if (!weakest || s.conversion_percent < weakest->conversion_percent) weakest = &s;
  }
  // The limit applies to the rounded percent: 1 of 7 is 14.3, shown as 14, and is named; 3 of 20
  // is 15 and is not.
  if (weakest && weakest->conversion_percent <= 14)
    sentences.push_back("**" + weakest->name + "** sends leads that rarely enrol (" +
                        int_text(weakest->conversion_percent) + "%): check how fast they are called.");
  for (size_t i = 0; i < sentences.size(); ++i) out += (i == 0 ? "\n\n" : " ") + sentences[i];
  return out + "\n\n[Open the sources report](/reports/sources).";
}

std::string story_forecast(Db& db) {
  const ForecastFigures f = forecast_figures(db);
  // Rounded before adding, so the printed numbers add up: 7 enrolled and 2.5 expected show as 7, 3
  // and a total of 10.
  const int64_t expected = round_count(f.expected_enrolments);
  const int64_t total = f.enrolled_this_month + expected;
  std::string stages;
  // The inner join leaves out open stages without leads, and the latest position comes first. The
  // fees here are full values, not weighted by the chance, so they don't add up to the expected
  // fees above the list.
  for (const json& row :
       query_rows(db, "SELECT s.name AS name, COUNT(l.id) AS leads, COALESCE(SUM(" + clamped_money_sql("l.value") +
                          "), 0) AS fees, "
                          "s.probability AS chance FROM stages s JOIN leads l ON l.stage_id = s.id WHERE "
                          "s.kind = 'open' GROUP BY s.id ORDER BY s.position DESC")) {
    if (!stages.empty()) stages += "\n";
    stages += "- **" + std::string(text_or_empty(row, "name")) + "**: " + leads_word(rounded_member(row, "leads")) +
              " at " + int_text(rounded_member(row, "chance")) + "% \u00b7 " + format_som(rounded_member(row, "fees")) +
              " a month";
  }
  std::string goal;
  if (f.team_goal != 0) {
    // With a goal of 12, a total of 10 is 2 short; a total of 12 gives 0 and counts as meeting the
    // goal.
    const int64_t short_by = f.team_goal - total;
    goal = short_by <= 0 ? " That meets the team's goal of " + int_text(f.team_goal) + "."
                         : " The team's goal is " + int_text(f.team_goal) + ": " +
                               count_noun(short_by, "enrolment", "enrolments") +
                               " short. The nearest are the leads in the last two stages below.";
  }
  return "## The month's forecast\n\n" + int_text(f.enrolled_this_month) + " enrolled so far this month, and about " +
         int_text(expected) + " more expected from the open pipeline: **" + int_text(total) + " enrolments**." + goal +
         "\n\nExpected first-month fees from the pipeline: **" + format_som(f.expected_fees) + "**.\n\n" + stages +
         "\n\n[Open the forecast](/reports/forecast).";
}

}  // namespace crm
