// A lead's insight: its fresh score with the reasons behind it, a two-sentence summary,
// the risk of losing it, the one next step for the desk and the best time to call.
// Computed on demand and never stored; every text is English.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "db/clock.h"
#include "db/lead_view.h"
#include "db/members.h"
#include "db/rows.h"
#include "db/text.h"
#include "mentra/detail/desk_reads.h"
#include "mentra/detail/phrases.h"
#include "mentra/scoring/scoring.h"

namespace crm {

namespace {

// Curly quotes, put around outcomes, message texts and template names so that quoted words stand
// apart in the sentence.
const char* const kDoubleOpen = "\u201c";
const char* const kDoubleClose = "\u201d";

// Works in integers by adding half of the divisor first: 1 of 8 is (200 + 8) / 16 = 13, where
// plain division would give 12. An empty whole gives 0 instead of a division by zero.
int64_t percent(int64_t part, int64_t whole) {
  // Half away from zero; both are counts, so never negative.
  return whole == 0 ? 0 : (200 * part + whole) / (2 * whole);
}

// Gives the first sentence of the summary, such as "Alex is asking about Maths for Sam, 9, and
// came through a friend." An empty course, learner or source changes or drops its part, so the
// sentence stays whole when little is known.
std::string who_sentence(const json& lead) {
  const std::string first = first_word(std::string(text_or_empty(lead, "full_name")));
  const std::string learner(text_or_empty(lead, "student_name"));
  const std::string course(text_or_empty(lead, "course_name"));
  // The contains check comes first because [] on a const json object needs the key to exist. A
  // missing age becomes null and is then left out, as is any age that is not an integer.
  const json age = lead.is_object() && lead.contains("student_age") ? lead["student_age"] : json(nullptr);
  std::string out = first;
  if (!course.empty()) {
    out += " is asking about " + course + " for ";
    if (learner.empty()) out += "themself";
    else {
      out += learner;
      if (age.is_number_integer()) out += ", " + age.dump();
    }
  } else if (!learner.empty()) {
    out += " is looking for a course for " + learner;
  } else {
    out += " has not chosen a course yet";
  }
  const std::string_view source = text_or_empty(lead, "source_name");
  if (!source.empty()) out += ", and came through " + std::string(source);
  return out + ".";
}

// Describes the later of the last call and the last message. It returns a clause without a capital
// or full stop, because stage_sentence sets it after a semicolon.
std::string last_touch_clause(const std::optional<json>& call, const std::optional<json>& message) {
  if (!call && !message) return "nobody has been in touch yet";
  const std::string call_time = call ? std::string(text_or_empty(*call, "started_at")) : "";
  const std::string message_time = message ? std::string(text_or_empty(*message, "created_at")) : "";
  // The times are compared as text, which gives time order only while both columns use the same
  // ISO form. A missing call has an empty time and so sorts before any dated message; on a tie the
  // call is described.
  if (message && call_time < message_time) {
    const std::string when = relative_day_text(message_time);
    const std::string on = channel_words(std::string(text_or_empty(*message, "channel")));
    if (text_or_empty(*message, "direction") == "in") return "they wrote " + when + " on " + on;
    // This holds because the message passed in is the lead's newest in either direction, and the
    // last call with an outcome is not later than it.
    return "we wrote " + when + " on " + on + " and have had no answer since";
  }
  const std::string outcome = call ? std::string(text_or_empty(*call, "outcome")) : "";
  return "the last call (" + relative_day_text(call_time) + ") ended with " + kDoubleOpen + outcome_words(outcome) +
         kDoubleClose;
}

// Gives the second sentence of the summary. Won and lost leads tell when they were settled; any
// other kind tells how long the lead has been in its stage.
std::string stage_sentence(const json& lead, const std::string& clause) {
  const std::string changed(text_or_empty(lead, "stage_changed_at"));
  const std::string_view kind = text_or_empty(lead, "stage_kind");
  if (kind == "won") return "Enrolled " + relative_day_text(changed) + "; " + clause + ".";
  if (kind == "lost") {
    const std::string reason(text_or_empty(lead, "lost_reason"));
    return "Lost " + relative_day_text(changed) + (reason.empty() ? "" : " (" + lowercase_first(reason) + ")") + "; " +
           clause + ".";
  }
  // Counts full 24-hour periods, not calendar dates: 47 hours gives 1, so "for a day", and 48
  // hours gives "for 2 days".
  const int64_t days = days_since(changed);
  const std::string in_stage = days == 0   ? "since today"
                               : days == 1 ? "for a day"
                                           : "for " + std::to_string(days) + " days";
  return "In " + std::string(text_or_empty(lead, "stage_name")) + " " + in_stage + "; " + clause + ".";
}

// The statement must take the lead id as ?1 and carry its own order and limit; this only moves the
// first row out, or gives nullopt when there is none.
std::optional<json> first_row(Db& db, const std::string& sql, int64_t id) {
  auto rows = query_rows(db, sql, {id});
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

// The high rule is tested before the medium one, so three unanswered calls make a lead high even
// if it was contacted yesterday. For a lead never contacted the score counts days from its
// creation, so an untouched lead also becomes high after seven days.
std::string risk_of(const json& lead, const LeadScore& score) {
  if (text_or_empty(lead, "stage_kind") != "open") return "low";
  if (score.days_since_contact >= 7 || score.unanswered_in_row >= 3) return "high";
  if (score.days_since_contact >= 3) return "medium";
  return "low";
}

}  // namespace

// The one shape that all actions share. The kind is "call", "task" or a message channel, and
// template_id is null unless pick_template found a template.
json next_action(const std::string& label, const std::string& detail, const std::string& kind,
                 std::optional<int64_t> template_id) {
  return {{"label", label},
          {"detail", detail},
          {"kind", kind},
          {"template_id", template_id ? json(*template_id) : json(nullptr)}};
}

json call_action(const std::string& first_name, const std::string& detail) {
  return next_action("Call " + first_name, detail, "call", std::nullopt);
}

// Turns a message idea into an action with a concrete template, or returns the fallback when the
// lead has no usable channel or no template matches. The caller builds the fallback beforehand, so
// it must make sense without any template.
json pick_template(const std::optional<std::string>& channel, Db& db, const std::vector<std::string>& categories,
                   const std::string& label, const std::string& detail, const json& fallback) {
  if (!channel) return fallback;
  std::string list;
  // Builds a list such as 'reminder','trial'. The categories become part of the statement's text,
  // so they must be fixed words without quotes, as those in choose_action are; the channel is
  // bound as a parameter.
  for (const std::string& c : categories) list += (list.empty() ? "'" : ",'") + c + "'";
  // All the given categories compete on equal terms: the most used template wins whichever
  // category it is in, and the lower id settles a tie.
  auto rows = query_rows(db,
                         "SELECT id, name FROM templates WHERE category IN (" + list +
                             ") AND channel = ?1 ORDER BY usage_count DESC, id LIMIT 1",
                         {*channel});
  if (rows.empty()) return fallback;
  const json& t = rows.front();
  return next_action(label,
                     detail + " Template " + kDoubleOpen + std::string(text_or_empty(t, "name")) + kDoubleClose +
                         ", by " + channel_words(*channel) + ".",
                     *channel, as_whole(t["id"]));
}

// The order is the preference: the app, then SMS, then e-mail. The last two need both an address
// and the matching consent, and the do-not-contact check must stay first, since it rules out every
// channel. With nullopt, pick_template falls back to its other action.
std::optional<std::string> preferred_channel(const json& lead) {
  if (is_true(lead, "do_not_contact")) return std::nullopt;
  if (is_true(lead, "app_installed")) return "app";
  if (!text_or_empty(lead, "phone").empty() && is_true(lead, "consent_sms")) return "sms";
  if (!text_or_empty(lead, "email").empty() && is_true(lead, "consent_email")) return "email";
  return std::nullopt;
}

// Any name other than the three channels, the empty one included, reads as "a call".
std::string channel_words(const std::string& channel) {
  if (channel == "app") return "the Orrinvale app";
  if (channel == "sms") return "SMS";
  if (channel == "email") return "e-mail";
  return "a call";
}

// Whole days of 86400 seconds, rounded down: 90000 seconds is 1. An instant in the future or one
// that does not read gives 0, so callers never see a negative count.
int64_t days_since(const std::string& instant) {
  const auto t = parse_date_time(instant);
  if (!t) return 0;
  return std::max<int64_t>(0, (now_seconds() - *t) / 86400);
}

namespace {

// The first of the rules that holds: leave a lead be who asked for it, confirm an enrolment,
// answer an unread message, then by the stage and by how the last contacts went.
json choose_action(Db& db, const json& lead, const LeadScore& score, const std::optional<json>& call,
                   const std::optional<json>& unread, int64_t touches) {
  const std::string first = first_word(std::string(text_or_empty(lead, "full_name")));
  const std::string_view kind = text_or_empty(lead, "stage_kind");
  const std::string_view key = text_or_empty(lead, "stage_key");
  const bool open = kind == "open";
  const std::optional<std::string> channel = preferred_channel(lead);

  json action;
  // Counted from the last contact, or from the lead's creation if there was none. It is used only
  // in the follow-up texts.
  const std::string days = std::to_string(score.days_since_contact);
  // Must stay the first test: later branches suggest calls, and an unread message or a won stage
  // must not override the lead's wish.
  if (is_true(lead, "do_not_contact")) {
    action = next_action("Leave them be", "They asked not to be contacted. Keep the record; do not call or write.",
                         "task", std::nullopt);
  } else if (kind == "won") {
    action = next_action("Confirm the first lesson",
                         "Enrolled. Make sure the group, the first lesson and the first payment are confirmed with the "
                         "family.",
                         "task", std::nullopt);
  } else if (unread && open) {
    // Only an open lead gets here; a lost lead with an unread message falls through to the
    // win-back branch. The reply keeps to the channel they wrote on, not the preferred one.
    const std::string on(text_or_empty(*unread, "channel"));
    action = next_action("Answer their message",
                         "They wrote " + relative_day_text(text_or_empty(*unread, "created_at")) + ": " + kDoubleOpen +
                             clip_text(std::string(text_or_empty(*unread, "body")), 90) + kDoubleClose +
                             ". Answer on " + channel_words(on) + " while it is fresh.",
                         on, std::nullopt);
  } else if (kind == "lost") {
    action = pick_template(channel, db, {"win_back"}, "Send a win-back message",
                           "A lost lead often returns when a new group opens.",
                           next_action("Leave a note",
                                       "Lost. Write down what would bring them back, and try again when a new group "
                                       "opens.",
                                       "task", std::nullopt));
  } else if (key == "new" && touches == 0) {
    // Needs a lead with no calls and no outgoing message from a user. A new lead with some touches
    // goes on to the silence and unanswered rules, and reaches the plain first-call advice only if
    // neither holds.
    action =
        call_action(first, "Call within five minutes: a lead called in the first five minutes enrols far more often.");
  } else if (key == "trial") {
    action = pick_template(channel, db, {"reminder", "trial"}, "Send the trial reminder",
                           "A reminder the day before keeps families from missing the trial lesson.",
                           call_action(first, "Call to confirm the trial lesson's day and time."));
  } else if (key == "negotiation" && call && days_since(std::string(text_or_empty(*call, "started_at"))) <= 2) {
    // The test of call must come before its dereference, as a lead in this stage may have no call
    // with an outcome; it then takes the next branch.
    action = pick_template(channel, db, {"payment"}, "Send the payment details",
                           "You spoke in the last two days: send the payment details while the decision is warm.",
                           call_action(first, "Call to agree the start date and the first payment."));
  } else if (key == "negotiation") {
    action = call_action(first, "Call to agree the start date and the first payment: the decision is close.");
  } else if (score.days_since_contact >= 7) {
    // Silence is tested before unanswered calls, so a lead with eight days of silence and three
    // missed calls gets the follow-up. Trial and negotiation leads were settled above and do not
    // reach this rule.
    action = pick_template(channel, db, {"follow_up"}, "Send a follow-up", "No contact for " + days + " days.",
                           call_action(first, "No contact for " + days + " days: call before the interest is gone."));
  } else if (score.unanswered_in_row >= 2) {
    action = pick_template(channel, db, {"follow_up", "other"}, "Write before the next call",
                           std::to_string(score.unanswered_in_row) +
                               " calls in a row went unanswered; a short message first gets the next call picked up.",
                           call_action(first, "Try again at the hours they answer."));
  } else if (key == "new") {
    action = call_action(first, "Make the first call and find out the learner's level and goal.");
  } else if (key == "contacted") {
    action = call_action(first, "Call to qualify: the level, the goal and the schedule that suits them.");
  } else if (key == "qualified") {
    action = call_action(first, "Call to offer a date for the free trial lesson.");
  } else {
    // Catches leads whose stage key is none of those tested above, so an added stage still gets an
    // action.
    action = call_action(first, "Call to agree the next step.");
  }
  return action;
}

}  // namespace

// Returns the whole insight, not just the action. One LeadScore feeds the score, reasons, risk and
// action, so they agree with each other. Leads settled by an override still carry their days since
// contact and unanswered count, which are filled in before the override is applied.
json next_best_action(Db& db, int64_t lead_id) {
  const json lead = lead_by_id(db, lead_id);
  const LeadScore score = lead_score(db, lead);
  const std::string who = who_sentence(lead);

  // Calls without an outcome are left out, as the summary's clause tells how the call ended.
  const auto call = first_row(db,
                              "SELECT outcome, started_at FROM calls WHERE lead_id = ?1 AND outcome IS NOT NULL ORDER "
                              "BY started_at DESC LIMIT 1",
                              lead_id);
  const auto message = first_row(db,
                                 "SELECT direction, channel, created_at, body, seen FROM messages WHERE lead_id = ?1 "
                                 "ORDER BY created_at DESC, id DESC LIMIT 1",
                                 lead_id);
  const std::string stage = stage_sentence(lead, last_touch_clause(call, message));
  // Asked separately from the newest message, because an unseen message from the lead can lie
  // behind a later one of ours.
  const auto unread = first_row(db,
                                "SELECT channel, body, created_at FROM messages WHERE lead_id = ?1 AND direction = "
                                "'in' AND seen = 0 ORDER BY created_at DESC, id DESC LIMIT 1",
                                lead_id);
  // All calls count, even those without an outcome, but outgoing messages count only with a
  // user_id, so a message tied to no user does not end a new lead's five-minute advice.
  const int64_t touches = query_int(db,
                                    "SELECT (SELECT COUNT(*) FROM calls WHERE lead_id = ?1) + (SELECT COUNT(*) FROM "
                                    "messages WHERE lead_id = ?1 AND direction = 'out' AND user_id IS NOT NULL)",
                                    {lead_id});
  json action = choose_action(db, lead, score, call, unread, touches);

  std::vector<ScoreFactor> factors = score.factors;
  // The largest effect comes first whatever its sign: +6, -22, +15 becomes -22, +15, +6. The sort
  // is stable, so equal sizes keep the order in which scoring added them.
  std::stable_sort(factors.begin(), factors.end(), [](const ScoreFactor& a, const ScoreFactor& b) {
    return std::llabs(a.points) > std::llabs(b.points);
  });
  json reasons = json::array();
  for (const ScoreFactor& f : factors) reasons.push_back({{"label", f.label}, {"impact", f.points}});

  return {{"lead_id", lead_id},
          {"score", score.score},
          {"temperature", score.temperature},
          {"reasons", std::move(reasons)},
          {"summary", who + " " + stage},
          {"next_best_action", std::move(action)},
          {"best_time", best_time_to_call(db, lead_id)},
          {"risk", risk_of(lead, score)}};
}

// Falls back in three steps: the lead's own answered calls, then the whole centre's, then a fixed
// evening window.
std::string best_time_to_call(Db& db, int64_t lead_id) {
  if (const auto own = best_hour(db, lead_id)) {
    // The tail shared by both queries below, so the weekend count and the total it is compared
    // with use the same condition.
    const std::string answered = std::string("FROM calls WHERE lead_id = ?1 AND outcome IN ") + ANSWERED_OUTCOMES;
    int64_t weekend = 0;
    for (const json& row : query_rows(db, "SELECT started_at " + answered, {lead_id})) {
      const auto t = parse_date_time(text_or_empty(row, "started_at"));
      if (!t) continue;
      const int day = local_weekday(*t);
      if (day == 0 || day == 6) ++weekend;
    }
    std::string word = "Weekdays";
    // Weekends need more than half of the answered calls: 3 of 5 passes since 6 > 5, while 2 of 4
    // stays with weekdays. With no weekend calls the count query is skipped.
    if (weekend > 0 && 2 * weekend > query_int(db, "SELECT COUNT(*) " + answered, {lead_id})) word = "Weekends";
    return word + " " + hour_window_text(static_cast<int>(own->hour));
  }
  if (const auto centre = best_hour(db, std::nullopt))
    return "Weekdays " + hour_window_text(static_cast<int>(centre->hour));
  return "Weekdays 18:00\u201320:00";
}

namespace {

// Expects the start in column 0 and the outcome in column 1, and adds to the counts without
// clearing them. A call whose start does not read is left out of the totals too, so the rates keep
// matching numerators and denominators.
void read_hours(RowCursor& rows, HourCounts& out) {
  while (rows.next()) {
    const auto t = parse_date_time(rows.text(0).value_or(""));
    if (!t) continue;
    const auto hour = static_cast<size_t>(local_hour_of(*t));
    ++out.calls[hour];
    ++out.total;
    if (const auto outcome = rows.text(1); outcome && is_answered_outcome(*outcome)) {
      ++out.answered[hour];
      ++out.total_answered;
    }
  }
}

// Picks the best two-hour window from hourly counts, or nullopt when no window qualifies.
std::optional<BestHour> best_of(const HourCounts& counts, bool one_lead) {
  // Binds by position, so the order of the members in HourCounts matters here.
  const auto& [calls, answered, total, total_answered] = counts;
  if (total_answered == 0) return std::nullopt;
  // The least number of calls a centre window needs, a tenth of the total held within 3 and 12: 20
  // calls give 3, 80 give 8 and 500 give 12. Without it a single answered call would win at 100
  // percent. For one lead a single call is enough.
  const int64_t least = one_lead ? 1 : std::clamp<int64_t>(total / 10, 3, 12);
  std::optional<BestHour> best;
  // Kept beside best because the rates are compared exactly by cross-multiplying, not by their
  // rounded percents. With 5 of 8 held, 6 of 10 loses: 6 * 8 = 48 is not more than 5 * 10 = 50.
  int64_t best_answered = 0;
  // Windows overlap, starting at each hour from 8 to 20; the last one covers hours 20 and 21, so h
  // + 1 stays inside the 24 hours.
  for (uint32_t h = 8; h <= 20; ++h) {
    const int64_t n = calls[h] + calls[h + 1];
    const int64_t a = answered[h] + answered[h + 1];
    if (n < least || a < 1) continue;
    // The centre compares answer rates, a lead its answered calls; a tie keeps the earlier window.
    const bool better = !best || (one_lead ? a > best_answered : a * best->window_calls > best_answered * n);
    if (!better) continue;
    best = BestHour{h, percent(a, n), n, 0};
    best_answered = a;
  }
  // Taken over all counted calls, including those outside the windows tried, as a yardstick for
  // the chosen window.
  if (best) best->overall_percent = percent(total_answered, total);
  return best;
}

}  // namespace

CentreHours::CentreHours() {
  // 7776000 seconds is 90 days. The clock is read once, so all the slices are cut from the same
  // span.
  const int64_t now = now_seconds(), from = now - 7776000;
  // The starts of four equal slices, 90, 67.5, 45 and 22.5 days ago; each slice ends where the
  // next begins.
  for (int i = 0; i < 4; ++i) bounds_.push_back(iso_from_epoch(from + (now - from) * i / 4));
  // Sized before any read runs, so the reads can fill their own slots without the vector moving.
  parts_.resize(bounds_.size());
}

// Each function captures this and its index, so the object must stay in place until all have run.
// They share only the bounds, which they just read, and each writes its own part, so they need no
// lock between them.
std::vector<std::function<void(Db&)>> CentreHours::reads() {
  std::vector<std::function<void(Db&)>> out;
  for (size_t i = 0; i < bounds_.size(); ++i)
    out.push_back([this, i](Db& r) {
      // The slices include their start and exclude their end, so a call on a boundary counts once.
      // The last has no end and so also takes calls started after the bounds were set.
      const bool last = i + 1 == bounds_.size();
      RowCursor rows(
          r,
          std::string("SELECT started_at, outcome FROM calls WHERE outcome IS NOT NULL AND started_at >= ?1") +
              (last ? "" : " AND started_at < ?2"),
          RowCursor::Unbound{});
      rows.bind(1, bounds_[i]);
      if (!last) rows.bind(2, bounds_[i + 1]);
      // Cleared first, so running the same read again does not count its calls twice.
      parts_[i] = HourCounts{};
      read_hours(rows, parts_[i]);
    });
  return out;
}

// Call it only after all the reads have finished. The counts are summed before any rate is taken:
// 1 of 2 and 9 of 10 make 10 of 12, not the average of two rates.
std::optional<BestHour> CentreHours::best() const {
  HourCounts all;
  for (const HourCounts& p : parts_) {
    for (size_t h = 0; h < 24; ++h) {
      all.calls[h] += p.calls[h];
      all.answered[h] += p.answered[h];
    }
    all.total += p.total;
    all.total_answered += p.total_answered;
  }
  return best_of(all, false);
}

std::optional<BestHour> best_hour(Db& db, std::optional<int64_t> lead_id) {
  // A lead's own calls are read without the 90-day limit, since one lead has few of them.
  if (lead_id) {
    HourCounts counts;
    RowCursor rows(db, "SELECT started_at, outcome FROM calls WHERE lead_id = ?1 AND outcome IS NOT NULL",
                   RowCursor::Unbound{});
    rows.bind(1, *lead_id);
    read_hours(rows, counts);
    return best_of(counts, true);
  }
  // The centre's slices go through run_reads, with the highest call id standing in for the number
  // of calls when choosing whether to use threads. The object lives here until the result is
  // taken.
  CentreHours centre;
  // A thread costs more than a small centre's calls.
  run_reads(db, centre.reads(),
            query_int(db, "SELECT COALESCE(MAX(id), 0) FROM calls") >= static_cast<int64_t>(4 * rows_worth_threads()));
  return centre.best();
}

}  // namespace crm
