// The insight cards: what needs the desk's attention now, ranked by tone.
#include <algorithm>
#include <cmath>
#include <optional>

#include "db/clock.h"
#include "db/fill.h"
#include "db/lead_view.h"
#include "db/members.h"
#include "db/rows.h"
#include "db/settings.h"
#include "db/text.h"
#include "mentra/detail/desk_reads.h"
#include "mentra/detail/phrases.h"
#include "mentra/stories/stories.h"

namespace crm {

namespace {

// The cut comes after sorting. insight_cards can make eight cards; when all are present the one
// dropped is the dearest source, the only one with the neutral tone.
constexpr size_t kMostCards = 7;

// Lower comes first. A tone not named here, "neutral" or a missing one, ranks last.
int tone_rank(const json& card) {
  const std::string_view tone = text_or_empty(card, "tone");
  if (tone == "danger") return 0;
  if (tone == "warning") return 1;
  if (tone == "success") return 2;
  if (tone == "primary") return 3;
  return 4;
}

}  // namespace

// Gives 5 when the setting is absent or is not an integer, such as 7.5 or the text "10".
int64_t first_response_target(Db& db) {
  const json settings = effective_settings(db);
  const auto it = settings.find("first_response_minutes");
  if (it != settings.end() && it->is_number_integer()) {
    // The parser keeps a non-negative integer as unsigned, and one above INT64_MAX would turn
    // negative in the cast below; every waiting lead would then count as late.
    if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(INT64_MAX)) return 5;
    return it->get<int64_t>();
  }
  return 5;
}

namespace {

// Counts whole minutes, dropping the seconds. An instant that does not read counts as no wait, so
// such a lead does not exceed a target of zero or more.
int64_t minutes_waited(std::string_view created_at) {
  const auto t = parse_date_time(created_at);
  if (!t) return 0;
  const int64_t m = (now_seconds() - *t) / 60;
  return m < 0 ? 0 : m;
}

// Returns only the words, never the number; the caller writes that in front. Zero takes the
// plural.
std::string plural(int64_t n, const char* one, const char* many) { return n == 1 ? one : many; }

}  // namespace

// All six keys are present in every card: a missing metric or action is written as null, so a
// reader tests the value and not whether the key exists.
json insight_card(const std::string& id, const std::string& tone, const std::string& title, const std::string& detail,
                  const std::optional<std::string>& metric, const std::optional<CardAction>& action) {
  return {{"id", id},
          {"tone", tone},
          {"title", title},
          {"detail", detail},
          {"metric", metric ? json(*metric) : json(nullptr)},
          {"action", action ? json{{"label", action->label}, {"route", action->route}} : json(nullptr)}};
}

namespace {

// New leads past the first-response target, named by the first one late.
std::optional<json> waiting_card(Db& db) {
  // Read once before the walk, so every lead is measured against the same target and the card
  // quotes that same number.
  const int64_t target = first_response_target(db);
  int64_t late = 0;
  int64_t oldest_waited = 0;
  std::string oldest_name;
  // Only each lead's age is needed, and the name of the first one late.
  RowCursor waiting(db,
                    waiting_new_leads_sql("",
                                          "SELECT l.created_at, l.full_name FROM leads l JOIN stages s ON "
                                          "s.id = l.stage_id"),
                    RowCursor::Unbound{});
  while (waiting.next()) {
    const int64_t waited = minutes_waited(waiting.text(0).value_or(""));
    // The target itself is still in time. With a target of 5, a wait of 5 minutes 59 seconds
    // counts as 5 and passes; the lead is late from the sixth full minute.
    if (waited <= target) continue;
    // The increment gives the old value, so the name and the wait are taken together from the
    // first late row, in the order of the shared query. Later rows only raise the count.
    if (late++ == 0) oldest_name = std::string(waiting.text(1).value_or("")), oldest_waited = waited;
  }
  if (late == 0) return std::nullopt;
  return insight_card("waiting", "danger",
                      int_text(late) + " " + plural(late, "new lead is", "new leads are") + " waiting for a first call",
                      oldest_name + " has waited " + minutes_text(oldest_waited) + ". The target is " +
                          int_text(target) + " minutes: a lead called in the first five minutes enrols far more often.",
                      int_text(late) + " " + plural(late, "lead", "leads"),
                      CardAction{"Open the call queue", "/calls"});
}

std::optional<json> unread_card(Db& db) {
  // An aggregate without GROUP BY returns one row even over an empty table, so there is a row to
  // read. The two counts differ on purpose: three unread messages from one lead give "1 family is
  // waiting" with 3 as the metric.
  const json unread = query_row(db,
                                "SELECT COUNT(*) AS messages, COUNT(DISTINCT lead_id) AS families FROM messages WHERE "
                                "direction = 'in' AND seen = 0");
  const int64_t messages = rounded_member(unread, "messages"), families = rounded_member(unread, "families");
  if (messages <= 0) return std::nullopt;
  return insight_card(
      "unread", "warning",
      int_text(families) + " " + plural(families, "family is", "families are") + " waiting for an answer",
      int_text(messages) + " " + plural(messages, "message", "messages") +
          " from families nobody has read yet. An answer within the hour keeps the conversation alive.",
      int_text(messages), CardAction{"Open the inbox", "/inbox"});
}

// Follow-ups past due at now, naming who holds the most of them.
std::optional<json> overdue_card(Db& db, const std::string& now) {
  // Both queries use the `now` handed in, so a task falling due between them cannot make the
  // holder's count disagree with the total.
  const int64_t overdue = query_int(db, "SELECT COUNT(*) FROM tasks WHERE done_at IS NULL AND due_at < ?1", {now});
  if (overdue <= 0) return std::nullopt;
  // The join leaves out tasks without an assignee. The result can therefore be empty although
  // tasks are overdue, and the detail then has only the general sentence.
  const std::vector<json> holder = query_rows(db,
                                              "SELECT u.full_name AS name, COUNT(*) AS held FROM tasks t JOIN users "
                                              "u ON u.id = t.assignee_id WHERE t.done_at "
                                              "IS NULL AND t.due_at < ?1 GROUP BY u.id ORDER BY held DESC LIMIT 1",
                                              {now});
  const std::string promise = "A promised call that is not made is the quickest way to lose a family.";
  const std::string detail = holder.empty()
                                 ? promise
                                 : int_text(rounded_member(holder[0], "held")) + " of them are " +
                                       first_word(std::string(text_or_empty(holder[0], "name"))) + "'s. " + promise;
  // Five overdue tasks raise the tone to danger, which ranks the card beside the waiting leads;
  // four leave it a warning.
  return insight_card("overdue", overdue >= 5 ? "danger" : "warning",
                      int_text(overdue) + " " + plural(overdue, "follow-up is", "follow-ups are") + " overdue", detail,
                      int_text(overdue), CardAction{"Open follow-ups", "/tasks"});
}

// Open hot leads with no contact for three days.
std::optional<json> quiet_hot_card(Db& db) {
  // Only the count and the first lead are shown, the highest score first and a tie in the
  // order of the stages and the leads: one pass over narrow rows, then that lead's record.
  const std::string three_days_ago = iso_from_epoch(now_seconds() - 259200);
  int64_t quiet = 0, first_id = 0, first_stage = 0;
  double first_score = 0;
  RowCursor rows(db,
                 "SELECT l.id, l.stage_id, l.score FROM leads l JOIN stages s ON s.id = l.stage_id WHERE s.kind = "
                 "'open' AND l.temperature = 'hot' AND l.do_not_contact = 0 AND COALESCE(l.last_contact_at, "
                 "l.created_at) < ?1 AND NOT EXISTS (SELECT 1 FROM messages m WHERE m.lead_id = l.id AND "
                 "m.created_at >= ?1)",
                 RowCursor::Unbound{});
  // Must come before the first next(): an unbound parameter is NULL, no comparison with it holds,
  // and no lead would be found. The one value serves both uses of ?1.
  rows.bind(1, three_days_ago);
  while (rows.next()) {
    const int64_t id = rows.integer(0).value_or(0), stage = rows.integer(1).value_or(0);
    const double score = rows.real(2);
    // The count is the leftmost operand, so it rises for every row whatever the other tests give,
    // and the first row is taken even with a score of 0. Example of a tie: at score 90, lead 9 in
    // stage 1 replaces lead 7 in stage 2, because the stage is compared before the id.
    const bool first = quiet++ == 0 || score > first_score ||
                       (score == first_score && (stage < first_stage || (stage == first_stage && id < first_id)));
    if (first) first_id = id, first_stage = stage, first_score = score;
  }
  if (quiet == 0) return std::nullopt;
  // The full record is read for the chosen lead alone. Should it not be found, an empty object
  // stands in and the name comes out empty.
  const std::optional<json> found = query_optional_row(db, std::string(LEAD_SELECT) + " WHERE l.id = ?1", {first_id});
  const json lead = found ? *found : json::object();
  return insight_card(
      "hot-silent", "warning", int_text(quiet) + " " + plural(quiet, "hot lead has", "hot leads have") + " gone quiet",
      "No contact for three days or more, starting with " + std::string(text_or_empty(lead, "full_name")) + " (score " +
          int_text(rounded_member(lead, "score")) + "). Hot leads cool within a week.",
      int_text(quiet) + " " + plural(quiet, "lead", "leads"), CardAction{"Open leads", "/leads"});
}

// The source that converts best, of those with five leads and an enrolment.
std::optional<json> best_source_card(const std::vector<SourceFigures>& sources) {
  // Points into the caller's vector, which must outlive its use here.
  const SourceFigures* best = nullptr;
  // The minimum of five leads keeps a source with one lead and one enrolment, at 100%, from
  // winning. On equal percentages >= lets the later source in the list win.
  for (const SourceFigures& s : sources)
    if (s.leads >= 5 && s.enrolled >= 1 && (!best || s.conversion_percent >= best->conversion_percent)) best = &s;
  if (!best) return std::nullopt;
  return insight_card("best-source", "success", best->name + " brings the families who enrol",
                      int_text(best->enrolled) + " of its " + int_text(best->leads) +
                          " leads in the last 90 days enrolled (" + int_text(best->conversion_percent) +
                          "%), the best of any source.",
                      int_text(best->conversion_percent) + "%", CardAction{"Open sources", "/reports/sources"});
}

// The source dearest for each enrolment, when the sources' costs differ.
std::optional<json> dear_source_card(const std::vector<SourceFigures>& sources) {
  // Finds the dearest and the cheapest source in one pass. Both pointers are set by the first
  // source that has a cost, so they are either both null or both set.
  const SourceFigures* dear = nullptr;
  const SourceFigures* cheapest = nullptr;
  for (const SourceFigures& s : sources) {
    // Without a cost for each enrolment a source can be neither dearest nor cheapest; it is not
    // treated as costing nothing.
    if (!s.cost_per_enrolment) continue;
    if (!dear || *s.cost_per_enrolment >= *dear->cost_per_enrolment) dear = &s;
    if (!cheapest || *s.cost_per_enrolment < *cheapest->cost_per_enrolment) cheapest = &s;
  }
  // No card when the two costs are equal, which also covers a single source with a cost, since it
  // is then both. Testing `dear` alone is enough before reading both pointers.
  if (!dear || *dear->cost_per_enrolment <= *cheapest->cost_per_enrolment) return std::nullopt;
  return insight_card("dear-source", "neutral", dear->name + " costs the most for each enrolment",
                      format_som(*dear->cost_per_enrolment) + " for each family enrolled over 90 days (" +
                          count_noun(dear->enrolled, "enrolment", "enrolments") + " from " +
                          count_noun(dear->leads, "lead", "leads") +
                          "). Compare it with the other paid sources before the next budget.",
                      format_som(*dear->cost_per_enrolment), CardAction{"Open sources", "/reports/sources"});
}

// This month's enrolments with the pipeline's expected ones against the team's goal.
std::optional<json> forecast_card(Db& db) {
  const ForecastFigures f = forecast_figures(db);
  // Without a goal there is nothing to compare with, so no card is made.
  if (f.team_goal <= 0) return std::nullopt;
  // llround has no defined result for NaN, so that counts as 0 expected. Otherwise halves go away
  // from zero: 2.5 becomes 3.
  const int64_t expected = std::isnan(f.expected_enrolments) ? 0 : std::llround(f.expected_enrolments);
  const int64_t projected = f.enrolled_this_month + expected;
  const bool behind = projected < f.team_goal;
  const std::string title =
      behind ? "Heading for " + int_text(projected) + " of " + int_text(f.team_goal) + " enrolments this month"
             : "On course for " + int_text(projected) + " enrolments this month";
  // Below 80% of the goal is a warning, tested in whole numbers to avoid rounding. With a goal of
  // 20, 15 gives 150 < 160 and warns; 16 gives 160, which is not less, and is primary; 20 is a
  // success.
  const std::string tone = !behind ? "success" : 10 * projected < 8 * f.team_goal ? "warning" : "primary";
  return insight_card(
      "forecast", tone, title,
      int_text(f.enrolled_this_month) + " enrolled so far and about " + int_text(expected) +
          " more expected from the open pipeline, against the team's goal of " + int_text(f.team_goal) + ".",
      int_text(projected) + "/" + int_text(f.team_goal), CardAction{"Open the forecast", "/reports/forecast"});
}

std::optional<json> best_hour_card(Db& db) {
  // Asked without a lead id, so these are the centre's calls of the last 90 days, the same figures
  // the two written answers quote.
  const std::optional<BestHour> hour = best_hour(db, std::nullopt);
  if (!hour) return std::nullopt;
  return insight_card("best-hour", "primary",
                      "Families answer best at " + hour_window_text(static_cast<int>(hour->hour)),
                      int_text(hour->rate_percent) + "% of calls are answered then, against " +
                          int_text(hour->overall_percent) + "% across the day.",
                      int_text(hour->rate_percent) + "%", CardAction{"Open activity", "/reports/activity"});
}

}  // namespace

// Takes no viewer: the cards count the whole centre, whoever is looking. Each builder returns none
// when it has nothing to say, so a quiet desk gets fewer cards.
json insight_cards(Db& db) {
  const std::string now = now_iso();
  std::vector<json> cards;
  const auto add = [&cards](std::optional<json> card) {
    if (card) cards.push_back(std::move(*card));
  };
  // The order of these calls is the order of cards with the same tone, because the sort below
  // keeps it. Moving one can change what stands first on the desk.
  add(waiting_card(db));
  add(unread_card(db));
  add(overdue_card(db, now));
  add(quiet_hot_card(db));
  // Read once and shared by the two source cards, so both speak of the same figures.
  const std::vector<SourceFigures> sources = sources_rows(db);
  add(best_source_card(sources));
  add(dear_source_card(sources));
  add(forecast_card(db));
  add(best_hour_card(db));
  // Must be stable: when the waiting leads and the overdue tasks are both danger, the waiting
  // leads stay first as they were added.
  std::stable_sort(cards.begin(), cards.end(),
                   [](const json& a, const json& b) { return tone_rank(a) < tone_rank(b); });
  // Only ever shortens the list; without the test, resize would pad a short one with null cards.
  if (cards.size() > kMostCards) cards.resize(kMostCards);
  // Built from a vector, this is an array even with no cards, [] and not null.
  return json(cards);
}

}  // namespace crm
