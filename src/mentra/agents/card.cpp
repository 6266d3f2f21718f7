// One agent's report card, and ai.agent that serves it.
#include <algorithm>

#include "db/clock.h"
#include "db/json_writer.h"
#include "db/lead_view.h"
#include "db/members.h"
#include "db/ops.h"
#include "db/rows.h"
#include "db/schema.h"
#include "db/session.h"
#include "db/text.h"
#include "mentra/agents/agents.h"
#include "mentra/agents/detail/parts.h"
#include "mentra/detail/phrases.h"
#include "mentra/review/review.h"

namespace crm {

using review::round_whole;

namespace {

// Builds the JSON report card of one agent and answers the request for it, either inside the team
// report or as text for a single agent. agent_card turns figures measured elsewhere into rank,
// texts, coaching, rubric and summary, and it compares the agent with the list of agents it is
// given. CardCalls adds the best calls, the flagged calls and the calls by hour. It works in two
// steps: its reads fill the candidates and the hours, and only then may write or written pick
// calls and fetch their rows. ai_agent_op checks who is asking, runs those reads together with the
// team's figures, and writes the lists into the finished card.
const char* const kCallSelect =
    "SELECT c.*, l.full_name AS lead_name, l.phone AS lead_phone, u.full_name AS user_name, s.name AS script_name "
    "FROM calls c JOIN leads l ON l.id = c.lead_id LEFT JOIN users u ON u.id = c.user_id "
    "LEFT JOIN scripts s ON s.id = c.script_id";

// Scales by ten, rounds to a whole number and scales back: 7.42 becomes 74.2, then 74, then 7.4.
double tenth(double v) { return static_cast<double>(round_whole(v * 10)) / 10.0; }

// The last two digits are tested as well as the last one, because 11, 12 and 13 take "th": 21
// gives "21st", but 111 has two == 11 and gives "111th".
std::string ordinal(int64_t n) {
  const int64_t last = n % 10, two = n % 100;
  const char* suffix = "th";
  if (last == 1 && two != 11) suffix = "st";
  else if (last == 2 && two != 12) suffix = "nd";
  else if (last == 3 && two != 13) suffix = "rd";
  return std::to_string(n) + suffix;
}

// Returns a phrase that the summary completes with " the N days before", hence the trailing "on"
// or "with": 3 gives "up 3 points on", -1 gives "down 1 point on".
std::string change_phrase(int64_t delta) {
  if (delta == 0) return "level with";
  const int64_t n = delta > 0 ? delta : -delta;
  return std::string(delta > 0 ? "up " : "down ") + count_noun(n, "point", "points") + " on";
}

// A key without a mean counts as 0, so an entry that was never marked can come out as the lowest
// mark in agent_card.
double rubric_mean(const AgentMetrics& agent, const std::string& key) {
  const auto it = agent.rubric.find(key);
  return it == agent.rubric.end() ? 0.0 : it->second;
}

// A column's value as SQLite orders it: NULL first, then numbers by value, then texts byte by
// byte (a review's score is whatever its document holds).
struct OrderValue {
  // compare looks at rank first, and at number or text only when the ranks are equal. The field
  // that does not belong to the rank keeps its default.
  int rank = 0;  // 0 NULL, 1 number, 2 text
  long double number = 0;
  std::string text;

  // Integers and reals share rank 1 and one numeric type, so a score stored as 7 and one stored as
  // 7.5 are ordered by value. Whatever is not NULL, integer or real is taken as text.
  static OrderValue of(const RowCursor& rows, int col) {
    switch (rows.type(col)) {
      case RowCursor::Type::Null:
        return {};
      case RowCursor::Type::Integer:
        return {1, static_cast<long double>(rows.integer(col).value_or(0)), {}};
      case RowCursor::Type::Real:
        return {1, static_cast<long double>(rows.real(col)), {}};
      default:
        return {2, 0, std::string(rows.text(col).value_or(""))};
    }
  }
  // Returns a negative, zero or positive number. Two NULLs fall through to the text comparison,
  // where both texts are empty, and so count as equal.
  friend int compare(const OrderValue& a, const OrderValue& b) {
    if (a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
    if (a.rank == 1) return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
    return a.text.compare(b.text);
  }
};

// The best and the weakest reviewed calls by score, the later call first among equal scores,
// and among calls equal in both the first in the index; and the calls by hour of the day. The
// candidates are read from the index that holds each review's score (a review that does not
// read has none, as in the team's figures) and ordered here, so that only the picked calls'
// rows are read: whether the lead still exists, and then the whole call. The two reads can run
// beside the team's figures (see run_reads); the lists are written once they have.
class CardCalls {
 public:
  // The start of the period is fixed here, once, so both reads cover the same days however far
  // apart they run.
  CardCalls(int64_t user_id, int64_t days) : id_(user_id), since_(days_ago(days)) {}

  // The functions hold this object's address, so it must stay where it is until they have run.
  // Each fills a member of its own, candidates_ or hours_, and touches nothing the other writes,
  // which is what lets them run side by side.
  std::vector<std::function<void(Db&)>> reads() {
    return {[this](Db& db) { read_candidates(db); }, [this](Db& db) { read_hours(db); }};
  }

  void write(Db& db, json& card) const {
    // The best are picked first because flagged_ids leaves out the calls already shown there.
    const std::vector<int64_t> best_ids = picked(db, true);
    json best = json::array();
    for (int64_t call : best_ids) add_call(db, best, call);
    json flagged = json::array();
    for (int64_t call : flagged_ids(db, best_ids)) add_call(db, flagged, call);
    card["best_calls"] = std::move(best);
    card["flagged_calls"] = std::move(flagged);
    card["hours"] = hours_;
  }

  // The card as dump() writes it with the lists write() adds, the calls written from their rows
  // (a stored document copied as it is when already in the form dump() writes): the answer of
  // ai.agent, which goes out as text, so no call's transcript or review is parsed into values.
  std::string written(Db& db, const json& card) const {
    const std::vector<int64_t> best_ids = picked(db, true);
    const std::vector<int64_t> flagged = flagged_ids(db, best_ids);
    // This table must stay sorted by key, since the merge below walks it once, in step with the
    // card's own sorted members.
    const std::pair<const char*, std::function<void(JsonWriter&)>> lists[] = {
        {"best_calls", [&](JsonWriter& out) { write_calls(db, out, best_ids); }},
        {"flagged_calls", [&](JsonWriter& out) { write_calls(db, out, flagged); }},
        {"hours",
         [&](JsonWriter& out) {
           out.open('[');
           for (int64_t n : hours_) out.whole(n);
           out.close(']');
         }},
    };
    JsonWriter out;
    out.open('{');
    // The members in the order of their keys, as the object keeps them; a list replaces a
    // member of its name.
    size_t next = 0;
    // Before each member, the lists whose names sort at or before its key are written. With a card
    // from agent_card, "coaching" lets out best_calls, "grade" lets out flagged_calls and
    // "improvements" lets out hours.
    for (const auto& [key, value] : card.items()) {
      for (; next < std::size(lists) && key >= lists[next].first; ++next)
        lists[next].second(out.key(lists[next].first));
      // A member with a list's name is dropped here; the list itself was written by the loop just
      // above, as its test includes equality.
      if (std::any_of(std::begin(lists), std::end(lists), [&](const auto& l) { return key == l.first; })) continue;
      out.key(key).value(value);
    }
    // Writes the lists that sort after the card's last key, or all of them when the card is empty.
    for (; next < std::size(lists); ++next) lists[next].second(out.key(lists[next].first));
    out.close('}');
    // The text is a member of a local object, which a plain return would copy; the move hands it
    // over.
    return std::move(out.out);
  }

 private:
  struct Candidate {
    int64_t id;
    OrderValue score;
    std::string started;
  };

  // INDEXED BY makes SQLite refuse the statement when that index cannot serve it, instead of
  // quietly scanning the table. A change to the index or to this WHERE clause must therefore keep
  // the two matching. The order in which rows arrive matters too: it settles full ties in picked.
  void read_candidates(Db& db) {
    RowCursor rows(db,
                   "SELECT id, " + review_figures::value("$.score") +
                       ", started_at FROM calls INDEXED BY calls_review_figures WHERE user_id = ?1 AND " +
                       review_figures::reviewed() + " = 1 AND started_at >= ?2",
                   RowCursor::Unbound{});
    rows.bind(1, id_);
    rows.bind(2, since_);
    // Emptied first, so a second run replaces the candidates instead of doubling them.
    candidates_.clear();
    while (rows.next())
      candidates_.push_back(
          {rows.integer(0).value_or(0), OrderValue::of(rows, 1), std::string(rows.text(2).value_or(""))});
  }

  // Counts only calls that have an outcome, by the local hour they started: one begun at 09:40
  // local time adds one to hours_[9].
  void read_hours(Db& db) {
    hours_.assign(24, 0);
    RowCursor rows(db, "SELECT started_at FROM calls WHERE user_id = ?1 AND outcome IS NOT NULL AND started_at >= ?2",
                   RowCursor::Unbound{});
    rows.bind(1, id_);
    rows.bind(2, since_);
    while (rows.next()) {
      const auto t = parse_date_time(rows.text(0).value_or(""));
      // A start time that cannot be parsed belongs to no hour, so the call is left out of the
      // counts.
      if (!t) continue;
      ++hours_[static_cast<size_t>(local_hour_of(*t))];
    }
  }

  // Returns at most three ids, in order. The sort moves pointers into candidates_, not the
  // candidates with their strings, so candidates_ must not change while this runs.
  std::vector<int64_t> picked(Db& db, bool best_first) const {
    std::vector<const Candidate*> order;
    order.reserve(candidates_.size());
    for (const Candidate& c : candidates_) order.push_back(&c);
    // Stability keeps calls equal in score and start in the order they were read. A NULL score
    // ranks lowest, so it comes last among the best and first among the weakest. The start times
    // are compared as text, later first.
    std::stable_sort(order.begin(), order.end(), [&](const Candidate* a, const Candidate* b) {
      const int by_score = compare(a->score, b->score);
      if (by_score != 0) return best_first ? by_score > 0 : by_score < 0;
      return a->started > b->started;
    });
    std::vector<int64_t> ids;
    for (const Candidate* c : order) {
      if (ids.size() == 3) break;
      // The lead is looked up only until three calls have passed. A call whose lead is gone gives
      // its place to the next in order; kCallSelect, which joins the lead, would return no row for
      // it.
      if (query_int(db, "SELECT COUNT(*) FROM calls c JOIN leads l ON l.id = c.lead_id WHERE c.id = ?1", {c->id}) > 0)
        ids.push_back(c->id);
    }
    return ids;
  }

  // The weakest calls that are not among the best.
  std::vector<int64_t> flagged_ids(Db& db, const std::vector<int64_t>& best_ids) const {
    // The three weakest are picked first and the best removed afterwards, so the list can be
    // shorter than three. With scores 9, 8, 6 and 4 the best are 9, 8 and 6, the weakest 4, 6 and
    // 8, and only the 4 is flagged.
    std::vector<int64_t> ids;
    for (int64_t call : picked(db, false))
      if (std::find(best_ids.begin(), best_ids.end(), call) == best_ids.end()) ids.push_back(call);
    return ids;
  }

  // Goes through a loop because the query may return no row: a call deleted since it was picked
  // then adds nothing.
  static void add_call(Db& db, json& list, int64_t call) {
    for (json& row : query_rows(db, std::string(kCallSelect) + " WHERE c.id = ?1", {call}))
      list.push_back(std::move(row));
  }

  // Streams each row straight into the output, using the same query as add_call, so both forms of
  // the card draw on the same columns.
  static void write_calls(Db& db, JsonWriter& out, const std::vector<int64_t>& calls) {
    out.open('[');
    for (int64_t call : calls) {
      RowCursor rows(db, std::string(kCallSelect) + " WHERE c.id = ?1", {call}, RowCursor::AsQueryRows{});
      while (rows.next()) rows.write_record(out);
    }
    out.close(']');
  }

  int64_t id_;
  std::string since_;
  std::vector<Candidate> candidates_;
  // Starts as 24 zeros, so the card has an entry for every hour even if read_hours has not run.
  std::vector<int64_t> hours_ = std::vector<int64_t>(24, 0);
};

// The reads must come before the write, which works only from what they stored.
void call_lists(Db& db, json& card, const AgentMetrics& agent, int64_t days) {
  CardCalls calls(rounded_member(agent.user, "id"), days);
  for (const auto& read : calls.reads()) read(db);
  calls.write(db, card);
}

}  // namespace

// Picks one of three fixed sentences by the mark: 8 and above takes the high one, 6 up to but not
// including 8 the middle one, anything lower the low one. So 7.9 is still middle.
std::string rubric_levels(const std::string& key, double mark) {
  struct Levels {
    const char* key;
    const char* low;
    const char* mid;
    const char* high;
  };
  static const Levels kLevels[] = {
      {"greeting", "Often starts without saying who is calling and why.",
       "Opens properly on most calls; the client's name is not always used.",
       "Opens with name, centre and reason, and uses the client's name."},
      {"discovery", "Presents before asking: the level and the goal are rarely found out.",
       "Asks about the learner on most calls, but not every question.",
       "Finds out the learner's level and goal before presenting."},
      {"value", "The price tends to come before what the family gets.",
       "Explains the offer, though sometimes after the price.",
       "Explains what the centre offers before the price comes up."},
      {"objections", "Objections are often left unanswered.", "Answers most objections; some are passed over.",
       "Answers objections calmly with the script's replies."},
      {"closing", "Calls often end without a next step.", "Agrees a next step on most calls.",
       "Ends almost every call with a trial date or a call-back time."},
      {"script", "Large parts of the script are skipped.", "Follows most of the script; a step or two is missed.",
       "Follows the script closely."},
      {"tone", "Does most of the talking; the client is not heard.",
       "The balance is usually fair, sometimes tipping to the agent.",
       "Conversations are balanced: the client talks as much as the agent."},
  };
  // A key not found in the table keeps this default, the last row, "tone". The index is written
  // out, so it must be adjusted if rows are added or moved.
  const Levels* levels = &kLevels[6];
  for (const Levels& l : kLevels)
    if (key == l.key) levels = &l;
  if (mark >= 8) return levels->high;
  if (mark >= 6) return levels->mid;
  return levels->low;
}

// For callers that do not have the calling hours at hand: it reads them on each call. Code that
// builds many cards should use the overload that takes the text.
json agent_card(Db& db, const AgentMetrics& agent, const std::vector<AgentMetrics>& agents, int64_t days,
                bool with_calls) {
  return agent_card(db, agent, agents, days, with_calls, calling_hours_text(db));
}

TeamAndHours active_agents_and_hours(Db& db, int64_t days) {
  // The centre's reads are handed to team_for_cards to run with the team's, so best() may be asked
  // only after that call returns.
  CentreHours centre;
  TeamAndHours out = team_for_cards(db, days, centre.reads());
  out.calling_hours = calling_hours_text(centre.best());
  return out;
}

json agent_card(Db& db, const AgentMetrics& agent, const std::vector<AgentMetrics>& agents, int64_t days,
                bool with_calls, const std::string& calling_hours) {
  const int64_t id = rounded_member(agent.user, "id");
  int64_t rank = 1;
  // The rank is one more than the number of others with a strictly higher score, so equals share a
  // rank: with 90, 80, 80 and 70 both 80s are 2nd and the 70 is 4th.
  for (const AgentMetrics& other : agents)
    if (rounded_member(other.user, "id") != id && other.score > agent.score) ++rank;
  // An agent outside the list can rank below all of it. With five listed agents all ahead, the
  // rank is 6 and the count is raised to 6, so the summary never reads "6th of 5".
  const int64_t head_count = std::max<int64_t>(rank, static_cast<int64_t>(agents.size()));

  // The picks are pointers into items, so items has to live, unchanged, until the last text has
  // been taken from them.
  const std::vector<TextItem> items = agent_texts(db, agent, agents, calling_hours);
  const PickedItems picked = pick_items(items);

  std::string sit_in = "Sit in on two of a newer colleague's calls this week and show how you open and close.";
  // The last agent in the list is named only when it is someone else with a lower score. Otherwise
  // the general wording about a newer colleague stays.
  if (!agents.empty()) {
    const AgentMetrics& last = agents.back();
    if (rounded_member(last.user, "id") != id && last.score < agent.score)
      sit_in = "Sit in on two of " + first_word(text_or_empty(last.user, "full_name")) +
               "'s calls this week and show how you open and close: the team learns fastest from its best calls.";
  }
  // Weak items can share a title; only the first of each is kept, so the same advice is not given
  // twice.
  json coaching = json::array();
  for (const TextItem* t : picked.weak) {
    const bool seen =
        std::any_of(coaching.begin(), coaching.end(), [&](const json& c) { return c["title"] == t->title; });
    if (!seen) coaching.push_back({{"title", t->title}, {"detail", t->detail}});
  }
  const std::pair<const char*, std::string> fallbacks[] = {
      {"Coach a colleague", sit_in},
      {"Record a model call",
       "Pick your best call of the week and mark it as the team's example for the first-call script."},
      {"Keep the trial pipeline full",
       "Offer the trial lesson on every first call and send the invitation the same hour: it is where the enrolments "
       "come from."}};
  // Fills the list up to three in the order above: with one weak item, the first two fallbacks are
  // added. The loop after it trims the list when the weak items alone gave more than three.
  for (const auto& [title, detail] : fallbacks)
    if (coaching.size() < 3) coaching.push_back({{"title", title}, {"detail", detail}});
  while (coaching.size() > 3) coaching.erase(coaching.size() - 1);

  const std::string name = first_word(text_or_empty(agent.user, "full_name"));
  const int64_t delta = agent.score - agent.previous_score;

  json strengths = json::array();
  for (const TextItem* t : picked.strong) strengths.push_back(t->strength);
  // Guarantees at least one strength, which the summary relies on when it reads strengths.front().
  if (strengths.empty())
    strengths.push_back("Made " + count_noun(agent.calls, "call", "calls") + " and handled " +
                        count_noun(agent.leads_handled, "lead", "leads") + " in the period");

  json improvements = json::array();
  for (const TextItem* t : picked.weak) improvements.push_back(t->improvement);
  // With no weak item but at least one review read, the lowest rubric mean is named instead. The
  // comparison is strict, so among equal means the entry that comes first in kRubric is taken.
  if (improvements.empty() && agent.reviews_read >= 1) {
    const review::RubricEntry* lowest = &review::kRubric[0];
    for (const auto& entry : review::kRubric)
      if (rubric_mean(agent, entry.key) < rubric_mean(agent, lowest->key)) lowest = &entry;
    improvements.push_back("Nothing falls short of the team; the lowest mark on calls is " + lower_text(lowest->label) +
                           ", at " + one_decimal(tenth(rubric_mean(agent, lowest->key))) + "/10");
  }

  // The gap comes from the first weak item, else from the lowest-mark sentence, else stays this
  // default, which is used when no review was read either.
  std::string gap = "There are too few calls to name a gap";
  if (!picked.weak.empty()) gap = "The gap to close: " + lowercase_first(picked.weak.front()->improvement);
  else if (!improvements.empty()) gap = improvements.front().get<std::string>();

  const std::string grade = grade_letter(static_cast<double>(agent.score));
  std::string summary = name + " scores " + std::to_string(agent.score) + " (" + grade + "), " + ordinal(rank) +
                        " of " + std::to_string(head_count) + " on the team, " + change_phrase(delta) + " the " +
                        std::to_string(days) + " days before. " + strengths.front().get<std::string>() + ". " + gap +
                        ".";
  // With no calls, messages or leads, the texts built above would praise or fault nothing, so the
  // summary is replaced and the three lists emptied. Score, rank and rubric stay in the card.
  if (agent.calls == 0 && agent.messages == 0 && agent.leads_handled == 0) {
    summary = name + " has no calls, messages or leads in the last " + std::to_string(days) +
              " days, so there is nothing to grade yet.";
    strengths = json::array();
    improvements = json::array();
    coaching = json::array();
  }

  json rubric = json::array();
  for (const auto& entry : review::kRubric) {
    const auto it = agent.rubric.find(entry.key);
    const double mean = it == agent.rubric.end() ? 0.0 : it->second;
    // The shown score is rounded to a tenth, but the comment is chosen from the unrounded mean.
    rubric.push_back({{"key", entry.key},
                      {"label", entry.label},
                      {"score", tenth(mean)},
                      {"comment", agent.reviews_read == 0 ? std::string("No reviewed calls in this period.")
                                                          : rubric_levels(entry.key, mean)}});
  }

  json card = {{"user", agent.user},
               {"days", days},
               {"score", agent.score},
               {"grade", grade},
               {"rank", rank},
               {"delta", delta},
               {"trend", agent.trend},
               {"metrics",
                {{"leads_handled", agent.leads_handled},
                 {"calls", agent.calls},
                 {"talk_minutes", agent.talk_minutes},
                 {"avg_call_sec", agent.avg_call_sec},
                 {"answered_rate", agent.answered_rate},
                 {"messages", agent.messages},
                 {"response_minutes", agent.response_minutes},
                 {"conversion", agent.conversion},
                 {"enrolled", agent.enrolled},
                 {"revenue", agent.revenue},
                 {"tasks_done", agent.tasks_done},
                 {"tasks_overdue", agent.tasks_overdue},
                 {"script_adherence", agent.script_adherence},
                 {"avg_call_score", agent.avg_call_score}}},
               {"rubric", std::move(rubric)},
               {"strengths", std::move(strengths)},
               {"improvements", std::move(improvements)},
               {"summary", summary},
               {"coaching", std::move(coaching)}};
  // ai_agent_op passes false and adds the lists itself through written, which avoids building the
  // calls as JSON values.
  if (with_calls) call_lists(db, card, agent, days);
  return card;
}

Answer ai_agent_op(OpContext& ctx, const json& args, const std::function<void(json&)>& finish) {
  const int64_t user_id = required_int(args, "user_id");
  if (!ctx.user) throw unauthorized();
  // An admin may open any card. Anyone else needs an id of their own, and it must equal the one
  // asked for.
  if (!is_admin(ctx)) {
    const auto own = ctx.user->is_object() && ctx.user->contains("id") ? as_whole((*ctx.user)["id"]) : std::nullopt;
    if (!own) throw unauthorized();
    if (*own != user_id)
      throw api_error("forbidden", "You can open your own report card; the team's are for leadership.");
  }
  // Defaults to 30 days and is held between 1 and 365: 0 becomes 1 and 400 becomes 365.
  const int64_t days = std::clamp<int64_t>(arg_int(args, "days").value_or(30), 1, 365);
  // The card's own reads run beside the team's figures.
  CentreHours centre;
  CardCalls calls(user_id, days);
  // These functions point at centre and calls, so both are declared before the reads run and stay
  // in scope until the answer is written.
  std::vector<std::function<void(Db&)>> also = centre.reads();
  for (auto& read : calls.reads()) also.push_back(std::move(read));
  // The others' figures are what the card compares with; the period before and the reviews
  // are read for the card's own agent alone.
  const TeamAndHours team = team_for_cards(ctx.db, days, also);
  const std::vector<AgentMetrics>& agents = team.agents;
  // finish may alter the card before it becomes text. It runs before the call lists are added, so
  // it does not see them, and a member it adds under one of their names is replaced.
  const auto answer = [&](json card) {
    if (finish) finish(card);
    return Answer::written(calls.written(ctx.db, card));
  };
  for (const AgentMetrics& m : agents)
    if (rounded_member(m.user, "id") == user_id)
      return answer(
          agent_card(ctx.db, agent_in_full(ctx.db, m, team), agents, days, false, calling_hours_text(centre.best())));
  // Reached when the user is not in the active team. The row is read whole, so the password hash
  // is stripped before it becomes the card's user member.
  const auto row = query_optional_row(ctx.db, "SELECT * FROM users WHERE id = ?1", {user_id});
  if (!row) throw record_gone();
  // The figures are measured for this person alone; the active team still serves as the
  // comparison, though the person is not in it.
  const AgentMetrics m = agent_metrics(ctx.db, strip_password_hash(*row), days);
  // Someone outside the active team: the lists are read after the figures, as their card's.
  CardCalls own(user_id, days);
  json card = agent_card(ctx.db, m, agents, days, false);
  for (const auto& read : own.reads()) read(ctx.db);
  if (finish) finish(card);
  return Answer::written(own.written(ctx.db, card));
}

}  // namespace crm
