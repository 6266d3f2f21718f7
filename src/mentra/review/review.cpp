/*
 * Scores finished calls, stores their rule-based reviews, merges in a grade given to a recording,
 * and picks the hint shown on a live call. A stored call is read into a plain row, turned into
 * facts and handed to the rules, which answer the review's text; the text is then written back to
 * the call. The single-call path does this in a straight line, while the pass over unreviewed
 * calls reads in batches and works out one batch on other threads while it writes the one before.
 * Database work stays on the calling thread; the threads see just the rows and scripts already
 * read. A recording's grade changes the stored document instead, and the score is worked out again
 * from the merged marks.
 */
#include "mentra/review/review.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <iostream>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "core/calls.h"
#include "db/members.h"
#include "db/records.h"
#include "db/rows.h"
#include "db/schema.h"
#include "db/text.h"
#include "mentra/relay.h"
#include "mentra/review/detail/rules.h"
#include "mentra/review/detail/score_parts.h"

namespace crm {

namespace review {

// The range is tested before the cast because casting a double outside int64_t is undefined. The
// upper constant becomes 2^63 as a double, one more than the largest int64_t, hence >= and not >.
// 72.5 gives 73 and -0.5 gives -1.
int64_t round_whole(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

// Rounds first, so 99.5 becomes 100 and an infinite value, already saturated, lands on 0 or 100.
int64_t clamp_score(double v) { return std::clamp<int64_t>(round_whole(v), 0, 100); }

// Points on the 0..100 scale, added after the weighted marks. A callback, like an unknown outcome,
// neither gains nor loses.
int outcome_bonus(const std::string& outcome) {
  if (outcome == "enrolled") return 4;
  if (outcome == "trial_booked") return 3;
  if (outcome == "interested") return 1;
  if (outcome == "not_interested") return -3;
  return 0;
}

// A length of 0 or less costs nothing; 1 to 44 seconds cost five points and 45 cost none.
int short_call_penalty(int64_t duration_sec) { return duration_sec >= 1 && duration_sec <= 44 ? 5 : 0; }

}  // namespace review

using namespace review;

// With marks out of 10 and weights that sum to 100, the total over 10 is a score out of 100. Seven
// marks of 7 make 700 / 10 = 70; an enrolment lifts that to 74, and a length of 30 seconds brings
// it to 69. A key that is missing adds nothing, a repeated one is added each time, and the marks
// are not clamped one by one, just the final score.
int64_t call_score(const json& rubric, const std::string& outcome, int64_t duration_sec) {
  double points = 0;
  if (rubric.is_array()) {
    for (const json& item : rubric) {
      if (!item.is_object()) continue;
      auto key = item.find("key");
      auto score = item.find("score");
      if (key == item.end() || !key->is_string() || score == item.end() || !score->is_number()) continue;
      for (const RubricEntry& e : kRubric)
        if (*key == e.key) points += e.weight * score->get<double>();
    }
  }
  return clamp_score(points / 10 + outcome_bonus(outcome) - short_call_penalty(duration_sec));
}

// A numeric `score` wins over `mark`; a `score` of another type is passed over, so {"score": "8",
// "mark": 7} reads as 7. A bare text such as "8" gives none. Out-of-range numbers are pulled in:
// 12.6 rounds to 13 and becomes 10.
std::optional<int64_t> read_mark(const json& value) {
  const json* number = nullptr;
  if (value.is_number()) {
    number = &value;
  } else if (value.is_object()) {
    auto score = value.find("score");
    auto mark = value.find("mark");
    if (score != value.end() && score->is_number()) number = &*score;
    else if (mark != value.end() && mark->is_number()) number = &*mark;
  }
  if (!number) return std::nullopt;
  return std::clamp<int64_t>(round_whole(number->get<double>()), 0, 10);
}

// The thresholds apply after rounding, so 84.5 becomes 85 and earns an A while 84.4 stays a B.
std::string grade_letter(double score) {
  const int64_t s = round_whole(score);
  if (s >= 93) return "A+";
  if (s >= 85) return "A";
  if (s >= 72) return "B";
  if (s >= 58) return "C";
  if (s >= 45) return "D";
  return "F";
}

namespace {

// The columns the review reads of a call, its lead's and its agent's names; a lead that is gone
// leaves l.id NULL.
const char* const kCallColumns =
    "SELECT c.id, c.outcome, c.steps_done_json, c.steps_total, c.duration_sec, c.script_id, c.transcript_json, "
    "l.id, l.full_name, u.full_name FROM calls c LEFT JOIN leads l ON l.id = c.lead_id "
    "LEFT JOIN users u ON u.id = c.user_id ";

bool reviewed_outcome(std::string_view outcome) {
  return outcome == "enrolled" || outcome == "callback" || outcome == "interested" || outcome == "trial_booked" ||
         outcome == "not_interested";
}

// A number column read as the call record's member would be: rounded when real, else 0.
int64_t whole_column(const RowCursor& r, int col) {
  // Text and NULL read as 0. An infinite real is also 0 here, where round_whole alone would
  // saturate it.
  if (r.type(col) == RowCursor::Type::Integer) return r.integer(col).value_or(0);
  if (r.type(col) != RowCursor::Type::Real) return 0;
  const double v = r.real(col);
  return std::isfinite(v) ? round_whole(v) : 0;
}

// NULL reads as an empty text. The bytes go through to_valid_utf8 because names end up inside the
// review's JSON text.
std::string text_column(const RowCursor& r, int col) {
  const std::string_view t = r.text(col).value_or("");
  return to_valid_utf8(reinterpret_cast<const unsigned char*>(t.data()), t.size());
}

// A call's row as stored; its lists and transcript are parsed by whoever reviews it.
struct StoredCall {
  // The strings are copies, so a row stays usable after the cursor moves on or is reset, and other
  // threads can read it.
  int64_t id = 0;
  // False when the join found no lead; review_of then throws.
  bool lead_found = false;
  // None when the column holds no integer, which makes Scripts::get answer the empty script.
  std::optional<int64_t> script_id;
  std::string outcome, steps_done, transcript, lead_name, user_name;
  int64_t steps_total = 0, duration_sec = 0;
};

// The column numbers follow the SELECT list of kCallColumns, so a column added or moved there must
// be matched here.
StoredCall read_call(const RowCursor& r) {
  StoredCall row;
  row.id = r.integer(0).value_or(0);
  row.outcome = text_column(r, 1);
  row.steps_done = r.text(2).value_or("");
  row.steps_total = whole_column(r, 3);
  row.duration_sec = whole_column(r, 4);
  if (r.type(5) == RowCursor::Type::Integer) row.script_id = r.integer(5).value_or(0);
  row.transcript = r.text(6).value_or("");
  // Judged by the lead's id and not its name, so a lead whose name is NULL still counts as found.
  row.lead_found = r.type(7) != RowCursor::Type::Null;
  row.lead_name = text_column(r, 8);
  row.user_name = text_column(r, 9);
  return row;
}

// The stored JSON lists are parsed here and not in read_call, so in the pass this work falls on
// the batch's threads.
CallFacts facts_of(const StoredCall& row) {
  CallFacts facts;
  facts.outcome = row.outcome;
  facts.steps_done = step_ids(row.steps_done);
  facts.steps_total = row.steps_total;
  facts.duration_sec = row.duration_sec;
  facts.lines = transcript_lines(row.transcript);
  facts.lead_name = row.lead_name;
  facts.user_name = row.user_name;
  return facts;
}

// Each script read once by a pass. What get answers stays where it is while more are read.
class Scripts {
 public:
  explicit Scripts(Db& db) : db_(db) {}
  // A script id is queried once, and the answer is kept even when no such script exists. Uses the
  // database and an unguarded map, so it must stay on the pass's own thread.
  const ScriptFacts& get(const std::optional<int64_t>& id) {
    if (!id) return none_;
    auto it = known_.find(*id);
    if (it == known_.end())
      it = known_
               .emplace(*id, script_facts(query_optional_row(
                                 db_, "SELECT steps_json, objections_json FROM scripts WHERE id = ?1", {*id})))
               .first;
    return it->second;
  }

 private:
  Db& db_;
  ScriptFacts none_;
  // Inserting into a std::map does not move its other elements; the pointers in Batch::scripts
  // depend on that.
  std::map<int64_t, ScriptFacts> known_;
};

// The review of a stored call: its text, none for an outcome that is not reviewed; throws for a
// call whose lead is gone. Reads and writes nothing.
std::optional<std::string> review_of(const StoredCall& row, const ScriptFacts& script) {
  // Checked before the outcome, so a call without its lead throws even when its outcome would not
  // be reviewed.
  if (!row.lead_found) throw record_gone();
  if (!reviewed_outcome(row.outcome)) return std::nullopt;
  return review_text(facts_of(row), script);
}

// Calls the pass reads at once, each batch before any of its calls is written.
constexpr int64_t kPassBatch = 200;
// Fewer calls than this are reviewed on the pass's own thread: a thread costs more.
constexpr size_t kReviewedBeside = 16;

// A batch of the pass: its calls and their scripts as read, and the reviews, worked out on
// threads of their own (the rules read nothing else) while the pass writes the batch before.
class Batch {
 public:
  // With both members empty the call's outcome is not one that is reviewed, and nothing is written
  // for it.
  struct Review {
    std::optional<std::string> text;
    std::string failure;  // why the call could not be reviewed; it waits for the next pass
  };
  std::vector<StoredCall> calls;
  // One entry per call, at the same index. They point into Scripts, which must outlive the batch.
  std::vector<const ScriptFacts*> scripts;

  // Splits the calls into runs of equal size, one per thread: 200 calls on two threads give 0..99
  // and 100..199. `calls` and `scripts` must be complete before this and unchanged until reviews()
  // returns, since the threads read them without a lock.
  void start(size_t threads) {
    // Sized before any thread starts: each thread writes its own elements, and a later resize
    // would move them underneath it.
    reviews_.resize(calls.size());
    const size_t n = calls.size();
    if (n < kReviewedBeside) threads = 0;
    // Rounded up so that no call is left over: 17 calls on two threads go as 9 and 8. Without
    // threads one step takes the whole batch.
    const size_t step = threads ? (n + threads - 1) / threads : n;
    for (size_t from = 0; from < n; from += step) {
      const size_t to = std::min(n, from + step);
      try {
        if (threads) {
          // The thread keeps `this`, so the batch must stay at its address while it works; the
          // pass holds it through a unique_ptr.
          parts_.push_back(std::async(std::launch::async, [this, from, to] { work(from, to); }));
          continue;
        }
      } catch (const std::system_error&) {
        // No thread to be had: the pass's own does the work.
      }
      // Reached without threads, or when one could not be started; then this range alone is done
      // here, and the next one tries again.
      work(from, to);
    }
  }
  // Every review of the batch, in the order of its calls.
  const std::vector<Review>& reviews() {
    // A future can be read just once, so the list is emptied afterwards and a second call simply
    // answers the reviews.
    for (std::future<void>& part : parts_) part.get();
    parts_.clear();
    return reviews_;
  }
  // If the pass leaves by an exception the threads may still be writing into this batch, so its
  // members must not go before they finish.
  ~Batch() {
    for (std::future<void>& part : parts_) part.wait();
  }

 private:
  // Exceptions are caught per call, so one failure leaves the other calls of the range to be
  // reviewed.
  void work(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      try {
        reviews_[i].text = review_of(calls[i], *scripts[i]);
      } catch (const std::exception& e) {
        reviews_[i].failure = e.what();
      }
    }
  }
  std::vector<Review> reviews_;
  std::vector<std::future<void>> parts_;
};

}  // namespace

// For an outcome that is not reviewed nothing is written. The answer is parsed from the very text
// that was stored, so the two agree.
std::optional<json> review_call_locally(Db& db, int64_t call_id) {
  RowCursor read(db, std::string(kCallColumns) + "WHERE c.id = ?1", RowCursor::Unbound{});
  read.bind(1, call_id);
  if (!read.next()) throw record_gone();
  const StoredCall row = read_call(read);
  // The row is already copied, so the read is ended before the script is read and the review
  // written.
  read.reset();
  Scripts scripts(db);
  const auto text = review_of(row, scripts.get(row.script_id));
  if (!text) return std::nullopt;
  CallReviews(db).store(row.id, *text);
  return json::parse(*text);
}

// The whole pass is one transaction. At any moment at most two batches are held: the one being
// written and the next, being worked out.
void review_unreviewed_calls(Db& db) {
  in_transaction(db, [&] {
    // Read by id so that a call that could not be reviewed is not read again.
    RowCursor read(db,
                   std::string(kCallColumns) + "WHERE " + kUnreviewedCall + " AND c.id > ?1 ORDER BY c.id LIMIT " +
                       std::to_string(kPassBatch),
                   RowCursor::Unbound{});
    CallReviews store(db);
    // Declared before the batches, so it is destroyed after them and their script pointers stay
    // valid to the end.
    Scripts scripts(db);
    // Writing a review costs more than working it out (the calls' index of review figures reads
    // the document again): two threads keep ahead of the writes.
    const size_t threads = std::thread::hardware_concurrency() >= 3 ? 2 : 1;
    // Answers null when no call is left, which ends the loop below. Scripts are looked up here,
    // before start, because the threads must not touch the database.
    auto read_batch = [&](int64_t after) {
      auto batch = std::make_unique<Batch>();
      read.bind(1, after);
      while (read.next()) batch->calls.push_back(read_call(read));
      // Ends this read so that the next batch can bind its own starting id.
      read.reset();
      for (const StoredCall& call : batch->calls) batch->scripts.push_back(&scripts.get(call.script_id));
      if (batch->calls.empty()) return std::unique_ptr<Batch>();
      batch->start(threads);
      return batch;
    };
    std::unique_ptr<Batch> next = read_batch(std::numeric_limits<int64_t>::min());
    while (next) {
      const std::unique_ptr<Batch> batch = std::move(next);
      // Reads on from the last id of this batch before writing any of it, so the threads have work
      // while the writes run.
      next = read_batch(batch->calls.back().id);
      const std::vector<Batch::Review>& reviews = batch->reviews();
      for (size_t i = 0; i < batch->calls.size(); ++i) {
        const int64_t id = batch->calls[i].id;
        try {
          // Thrown again so that a failed review and a failed write are reported by the same
          // handler.
          if (!reviews[i].failure.empty()) throw std::runtime_error(reviews[i].failure);
          if (reviews[i].text) store.store(id, *reviews[i].text);
        } catch (const std::exception& e) {
          // One call that cannot be reviewed waits for the next pass; the rest go on.
          std::cerr << "[crm] rescore: call " << id << ": " << e.what() << std::endl;
        }
      }
    }
  });
}

// What the grade leaves out keeps its stored value: marks, comments, texts and lists are each
// replaced only when a usable one is given.
json apply_recording_grade(Db& db, int64_t call_id, const json& grade) {
  const json call = query_row(db, "SELECT outcome, duration_sec, lead_id, ai_json FROM calls WHERE id = ?1", {call_id});
  json doc = call["ai"];
  // Without a stored review each key starts at 5, the script included. If the grade then gives no
  // marks, an enrolled call of normal length scores 50 + 4 = 54, a D.
  if (!doc.is_object()) {
    json rubric = json::array();
    for (const RubricEntry& e : kRubric)
      rubric.push_back({{"key", e.key}, {"label", e.label}, {"score", 5}, {"comment", ""}});
    doc = json{{"rubric", std::move(rubric)}};
  }

  struct Marked {
    std::optional<int64_t> mark;
    std::optional<std::string> comment;
  };
  // A key given twice keeps its last entry whole, even if that one has no mark. Items without a
  // text key share the empty key.
  std::map<std::string, Marked> marked;
  const json grade_rubric = member_or_null(grade, "rubric");
  if (grade_rubric.is_array()) {
    for (const json& item : grade_rubric) {
      const json key = member_or_null(item, "key");
      marked[key.is_string() ? key.get<std::string>() : ""] =
          Marked{read_mark(member_or_null(item, "score")), model_text_value(member_or_null(item, "comment"), 240)};
    }
  }
  if (doc["rubric"].is_array()) {
    for (json& item : doc["rubric"]) {
      if (!item.is_object()) continue;
      const json key = member_or_null(item, "key");
      if (!key.is_string() || key == "script") continue;
      auto it = marked.find(key.get<std::string>());
      // Keys the grade does not mention keep their stored mark and comment.
      if (it == marked.end()) continue;
      if (it->second.mark) item["score"] = *it->second.mark;
      if (it->second.comment) item["comment"] = *it->second.comment;
    }
  }
  if (auto s = model_text_value(member_or_null(grade, "summary"), 600)) doc["summary"] = *s;
  for (const char* key : {"highlights", "improvements"})
    if (json list = usable_list(member_or_null(grade, key), 240, 3); !list.empty()) doc[key] = std::move(list);
  if (auto s = model_text_value(member_or_null(grade, "next_step"), 300)) doc["next_step"] = *s;

  const std::string outcome = call["outcome"].is_string() ? call["outcome"].get<std::string>() : "";
  // Must follow the merge, because the score is worked out from the merged marks and the letter
  // from the score.
  const int64_t score = call_score(doc["rubric"], outcome, json_to_int(call["duration_sec"]));
  doc["score"] = score;
  doc["grade"] = grade_letter(double(score));
  doc["graded_from"] = "recording";
  doc["source"] = "centre";

  // Stored before the event is raised, so a failed write raises no event.
  store_call_review(db, call_id, doc.dump());
  const json lead = call["lead_id"];
  emit_event(db, "call.finished", "Mentra graded the recording", "",
             lead.is_number_integer() ? std::optional<int64_t>(lead.get<int64_t>()) : std::nullopt, std::nullopt, false,
             {{"call_id", call_id}, {"review", "recording"}});
  return doc;
}

namespace {

struct ObjectionGroup {
  std::vector<const char*> words;
  const char* hint;
};

const std::vector<ObjectionGroup>& objection_groups() {
  static const std::vector<ObjectionGroup> groups = {
      {{"price", "expensive", "cost", "afford", "so'm", "too much", "cheaper", "discount"},
       "Stay on value first: small groups, a free trial lesson, then the price."},
      {{"think", "decide", "discuss", "husband", "wife", "talk to"},
       "Agree a time to call back today, so the decision does not drift."},
      {{"far", "distance", "location", "address", "where are"}, "Name the nearest branch and offer the online group."},
      {{"time", "schedule", "busy", "when", "evening", "weekend", "work"},
       "Offer the evening and the weekend groups: one of them usually fits."},
      {{"doesn't want", "does not want", "not interested in", "refuses", "is shy", "is afraid", "hates", "bored"},
       "Suggest the free trial lesson, so the child decides after trying it."},
      {{"another centre", "other centre", "already"},
       "Ask what they like there, then offer a free level check to compare."},
  };
  return groups;
}

// A step's text as it reads inside a hint: no trailing full stop, a small first letter.
std::string hint_text(std::string text) {
  while (!text.empty() && text.back() == '.') text.pop_back();
  return lowercase_first(text);
}

}  // namespace

// An objection just heard comes before the script and needs no query. Otherwise the hint is the
// first step, in script order, that is not yet done.
std::optional<std::string> live_hint(Db& db, int64_t call_id, const std::optional<std::string>& heard) {
  if (heard) {
    const std::string said = lower_text(*heard);
    for (const ObjectionGroup& g : objection_groups())
      for (const char* w : g.words)
        if (said.find(w) != std::string::npos) return std::string(g.hint);
  }
  auto row = query_optional_row(db,
                                "SELECT c.steps_done_json, s.steps_json FROM calls c "
                                "LEFT JOIN scripts s ON s.id = c.script_id WHERE c.id = ?1",
                                {call_id});
  if (!row) return std::nullopt;
  const json steps = (*row)["steps"];
  if (!steps.is_array() || steps.empty()) return std::nullopt;
  std::set<std::string> ids;
  if ((*row)["steps_done"].is_array())
    for (const json& id : (*row)["steps_done"])
      if (id.is_string()) ids.insert(id.get<std::string>());
  for (const json& step : steps) {
    const json id = member_or_null(step, "id");
    // A step without a text id cannot be recorded as done, so it is never skipped here.
    if (id.is_string() && ids.count(id.get<std::string>())) continue;
    const std::string kind = text_or_empty(step, "kind");
    const std::string expects = text_or_empty(step, "expects");
    const std::string title = text_or_empty(step, "title");
    // `expects` is the fuller wording for asking and listening; the other kinds use the title
    // alone.
    const std::string heard_for = expects.empty() ? title : expects;
    if (kind == "ask") return "Next, ask about " + hint_text(heard_for) + ".";
    if (kind == "listen") return "Next, listen for " + hint_text(heard_for) + ".";
    if (kind == "close") return "Time to close: " + hint_text(title) + ".";
    return "Next: " + hint_text(title) + ".";
  }
  return std::string("Every step is covered: agree the next step and end the call.");
}

}  // namespace crm
