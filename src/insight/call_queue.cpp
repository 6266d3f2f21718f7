// The call queue: whom to call now and why. Five sources of work (new leads, open call and
// follow-up tasks, the last call unanswered or missed, trial lessons around now, silent hot
// leads), each one query, folded to one entry per lead and cut to the 40 most urgent.
// Rows are read without building JSON, and sources that can no longer change the first 40
// are not read at all. The event poll's badge, asked for every two seconds, keeps its count
// until a row the queue reads changes or the clock reaches a time that can change it.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>

#include "db/clock.h"
#include "db/lead_view.h"
#include "db/queue_rows.h"
#include "db/rows.h"
#include "db/text.h"
#include "insight/calls.h"
#include "insight/insight.h"

namespace crm {

namespace {

constexpr size_t kQueueCap = 40;
constexpr int64_t kTwoHours = 7200;

// A non-negative id, or none.
std::optional<int64_t> row_id(const RowCursor& rows, int col) {
  auto v = rows.integer(col);
  return v && *v >= 0 ? v : std::nullopt;
}

std::optional<std::string> row_text(const RowCursor& rows, int col) {
  auto t = rows.text(col);
  return t ? std::optional<std::string>(*t) : std::nullopt;
}

// "14:05": the local time of day of an instant.
std::string local_clock(int64_t t) {
  const int64_t of_day = ((t + kLocalOffsetSeconds) % 86400 + 86400) % 86400;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(of_day / 3600), static_cast<int>(of_day / 60 % 60));
  return buf;
}

int64_t local_day_number(int64_t t) {
  const int64_t shifted = t + kLocalOffsetSeconds;
  return shifted / 86400 - (shifted % 86400 < 0 ? 1 : 0);
}

struct Scope {
  std::optional<int64_t> user;
  // Appended to a source's conditions; ?1 is the user when there is one.
  std::string leads() const { return user ? " AND (l.owner_id = ?1 OR l.owner_id IS NULL)" : ""; }
  std::string tasks() const { return user ? " AND (t.assignee_id = ?1 OR l.owner_id = ?1)" : ""; }
  // The parameters of a source: the user first (when scoped), then the source's own.
  Params params(Params own) const {
    if (!user) return own;
    own.insert(own.begin(), *user);
    return own;
  }
  // The number of the source's first own parameter.
  std::string p(int n) const { return "?" + std::to_string(user ? n + 1 : n); }
};

// The first instant after `now` at which the clock alone may change who is in the queue:
// each source reports when a row it read would turn in or out. A count kept for the event
// poll's badge holds until then.
struct Horizon {
  int64_t now;
  int64_t until = std::numeric_limits<int64_t>::max();
  void at(int64_t t) {
    if (t > now) until = std::min(until, t);
  }
};

QueueItem entry(int64_t lead_id, const char* kind, std::string reason = "", int64_t priority = 0) {
  QueueItem item;
  item.lead_id = lead_id;
  item.kind = kind;
  item.reason = std::move(reason);
  item.priority = priority;
  return item;
}

bool ranks_before(const QueueItem& a, const QueueItem& b) {
  return a.priority != b.priority ? a.priority > b.priority : a.lead_id < b.lead_id;
}

const char* const FINISHED_OUT = "c.direction = 'out' AND c.outcome IS NOT NULL";
// A lead's latest call of some kind is read as the first of its calls from the newest down
// (ORDER BY started_at DESC LIMIT 1, the same as MAX), which stops at the first one found
// instead of passing all of them. Lists of outcomes to leave out are written as <> terms:
// NOT IN with more than two texts builds a table of them on every run.

void new_leads(Db& db, const Scope& scope, int64_t now, Horizon&, std::vector<QueueItem>& out) {
  RowCursor rows(db,
                 "SELECT l.id, l.created_at FROM leads l JOIN stages s ON s.id = l.stage_id WHERE s.key = 'new' AND "
                 "l.do_not_contact = 0 AND NOT EXISTS (SELECT 1 FROM calls c WHERE c.lead_id = l.id AND " +
                     std::string(FINISHED_OUT) + ")" + scope.leads(),
                 scope.params({}));
  while (rows.next()) {
    auto lead = row_id(rows, 0);
    if (!lead) continue;
    QueueItem item = entry(*lead, "new", "New lead · just came in", 1000);
    auto created = rows.instant(1);
    if (created && now - *created >= 60) {
      item.wait_minutes = std::max<int64_t>(0, (now - *created) / 60);
      item.reason = "New lead · waiting " + wait_text(item.wait_minutes);
      item.priority = 1000 + std::min<int64_t>(item.wait_minutes, 900);
    }
    out.push_back(std::move(item));
  }
}

// New leads rank above every other entry, so when 40 of them are certain they are the
// whole queue, found without reading every new lead: those waiting 15 hours or more tie at
// the top and go by id; the others rise with their wait, so they are read oldest first, only
// until the 40th place is settled. Relies on stored instants comparing as text, as every
// due-time bound of the queue does; a row that does not read back in that order, an
// unreadable time, or a 40th place at the "just came in" priority sends the caller the slow way.
struct FirstNewLeads {
  enum class Read {
    settled,  // the entries are the whole queue
    every,    // not settled, but every new lead was read: the entries are the first source's
    part,     // neither: the first source is read as the others are
  };
  Read read = Read::part;
  std::vector<QueueItem> entries;
};

FirstNewLeads first_new_leads(Db& db, const Scope& scope, int64_t now) {
  using Read = FirstNewLeads::Read;
  std::optional<int64_t> stage;
  {
    RowCursor stages(db, "SELECT id FROM stages WHERE key = 'new' LIMIT 2");
    while (stages.next()) {
      if (stage) return {};
      stage = stages.integer(0);
      if (!stage) return {};
    }
  }
  if (!stage) return {};
  const int64_t cutoff = now - 900 * 60;
  const std::string uncalled = std::string(
                                   " AND l.do_not_contact = 0 AND NOT EXISTS (SELECT 1 FROM calls c WHERE "
                                   "c.lead_id = l.id AND ") +
                               FINISHED_OUT + ")" + scope.leads();
  FirstNewLeads found;
  std::vector<QueueItem>& out = found.entries;
  auto add = [&](int64_t lead, int64_t created) {
    const int64_t waited = now - created;
    QueueItem item = entry(lead, "new", "New lead · just came in", 1000);
    if (waited >= 60) {
      item.wait_minutes = waited / 60;
      item.reason = "New lead · waiting " + wait_text(item.wait_minutes);
      item.priority = 1000 + std::min<int64_t>(item.wait_minutes, 900);
    }
    out.push_back(std::move(item));
  };
  {
    // The 40 lowest ids are picked here rather than by ORDER BY id LIMIT 40, whose bounded
    // sort is a temporary table built on every run: the rows are read either way.
    std::vector<std::pair<int64_t, int64_t>> oldest_found;  // id, created_at
    RowCursor oldest(db,
                     "SELECT l.id, l.created_at FROM leads l WHERE l.stage_id = " + scope.p(1) +
                         " AND l.created_at <= " + scope.p(2) + uncalled,
                     scope.params({*stage, iso_from_epoch(cutoff)}));
    while (oldest.next()) {
      auto lead = row_id(oldest, 0);
      auto created = oldest.instant(1);
      if (!lead || !created || *created > cutoff) return {};
      oldest_found.emplace_back(*lead, *created);
    }
    if (oldest_found.size() > kQueueCap) {
      std::nth_element(oldest_found.begin(), oldest_found.begin() + kQueueCap, oldest_found.end());
      oldest_found.resize(kQueueCap);
    }
    for (const auto& [lead, created] : oldest_found) add(lead, created);
  }
  bool every = out.size() < kQueueCap;
  if (out.size() < kQueueCap) {
    const size_t needed = kQueueCap - out.size();
    RowCursor newer(db,
                    "SELECT l.id, l.created_at FROM leads l WHERE l.stage_id = " + scope.p(1) + " AND l.created_at > " +
                        scope.p(2) + uncalled + " ORDER BY l.created_at",
                    scope.params({*stage, iso_from_epoch(cutoff)}));
    int64_t previous = cutoff;
    size_t taken = 0;
    int64_t last_place = 0;
    while (newer.next()) {
      auto lead = row_id(newer, 0);
      if (!lead) continue;
      auto created = newer.instant(1);
      if (!created || *created <= cutoff || *created < previous) return {};
      previous = *created;
      add(*lead, *created);
      if (taken >= needed && out.back().priority < last_place) {
        out.pop_back();
        every = false;
        break;
      }
      if (++taken == needed) last_place = out.back().priority;
    }
  }
  std::sort(out.begin(), out.end(), ranks_before);
  if (out.size() >= kQueueCap && out[kQueueCap - 1].priority > 1000) {
    out.resize(kQueueCap);
    found.read = Read::settled;
  } else if (every) {
    found.read = Read::every;
  } else {
    out.clear();
  }
  return found;
}

void open_tasks(Db& db, const Scope& scope, int64_t now, Horizon& horizon, std::vector<QueueItem>& out) {
  const int64_t day_end_at = local_midnight(now) + 86400;
  horizon.at(day_end_at);  // the next day's tasks come in
  const std::string day_end = iso_from_epoch(day_end_at);
  RowCursor rows(db,
                 "SELECT t.id, t.lead_id, t.kind, t.due_at, t.created_at, (SELECT c.started_at FROM calls c WHERE "
                 "c.lead_id = t.lead_id AND " +
                     std::string(FINISHED_OUT) +
                     " ORDER BY c.started_at DESC LIMIT 1) FROM tasks t JOIN leads l ON l.id = t.lead_id WHERE "
                     "t.done_at IS NULL AND t.kind IN ('call', 'follow_up') AND t.due_at < " +
                     scope.p(1) + " AND l.do_not_contact = 0" + scope.tasks(),
                 scope.params({day_end}));
  const int64_t today = local_day_number(now);
  while (rows.next()) {
    auto task = row_id(rows, 0);
    auto lead = row_id(rows, 1);
    auto due = rows.instant(3);
    if (!task || !lead || !due) continue;
    const bool call_task = rows.text(2) == std::optional<std::string_view>("call");
    if (auto last_try = rows.instant(5); last_try && *last_try > now - kTwoHours) {
      auto created = rows.instant(4);
      if (!created || *last_try > *created) {
        horizon.at(*last_try + kTwoHours);
        continue;  // already called about it
      }
    }
    QueueItem item = entry(*lead, call_task ? "callback" : "follow_up");
    const std::string t = local_clock(*due);
    if (*due > now) {
      item.reason = (call_task ? "Call-back promised " : "Follow-up due ") + t;
      item.priority = 600 + (720 - std::min<int64_t>((*due - now) / 60, 720)) / 10;
    } else if (local_day_number(*due) == today) {
      item.reason = call_task ? "Call-back promised " + t + " · late" : "Follow-up was due " + t;
      item.priority = 800 + std::min<int64_t>((now - *due) / 600, 60);
    } else {
      const int64_t d = today - local_day_number(*due);
      item.reason = d == 1 ? "Overdue since yesterday" : "Overdue for " + std::to_string(d) + " days";
      item.priority = 870 + std::min<int64_t>(10 * d, 100);
    }
    item.task_id = task;
    item.due_at = row_text(rows, 3);
    out.push_back(std::move(item));
  }
}

void last_calls(Db& db, const Scope& scope, int64_t now, Horizon& horizon, std::vector<QueueItem>& out) {
  RowCursor rows(
      db,
      "SELECT l.id, c.started_at, c.direction, (SELECT COUNT(*) FROM calls r WHERE r.lead_id = l.id AND r.direction = "
      "'out' AND r.outcome IN ('no_answer', 'busy') AND r.started_at > COALESCE((SELECT o.started_at FROM calls o "
      "WHERE o.lead_id = l.id AND o.outcome IS NOT NULL AND o.outcome NOT IN ('no_answer', 'busy') ORDER BY "
      "o.started_at DESC LIMIT 1), '')) FROM "
      "leads l JOIN stages s ON s.id = l.stage_id JOIN calls c ON c.id = (SELECT f.id FROM calls f WHERE f.lead_id = "
      "l.id AND f.outcome IS NOT NULL ORDER BY f.started_at DESC, f.id DESC LIMIT 1) WHERE s.kind = 'open' AND "
      "l.do_not_contact = 0 AND c.outcome IN ('no_answer', 'busy')" +
          scope.leads(),
      scope.params({}));
  while (rows.next()) {
    auto lead = row_id(rows, 0);
    auto started = rows.instant(1);
    if (!lead || !started) continue;
    const int64_t ago = now - *started;
    if (rows.text(2) == std::optional<std::string_view>("in")) {
      out.push_back(entry(*lead, "callback",
                          ago < 60
                              ? "Missed their call just now · call back"
                              : "Missed their call " + wait_text(std::max<int64_t>(0, ago / 60)) + " ago · call back",
                          950));
      continue;
    }
    const int64_t tries = std::max<int64_t>(1, rows.integer(3).value_or(1));
    if (tries > 4) continue;
    if (ago < kTwoHours) {
      horizon.at(*started + kTwoHours);
      continue;
    }
    const std::string times = tries == 1 ? "once" : tries == 2 ? "twice" : std::to_string(tries) + " times";
    out.push_back(entry(*lead, "retry", "No answer " + times + " · try again", 500 + 10 * (5 - tries)));
  }
}

void trials(Db& db, const Scope& scope, int64_t now, Horizon& horizon, std::vector<QueueItem>& out) {
  RowCursor rows(db,
                 "SELECT t.id, t.lead_id, t.due_at, (SELECT c.started_at FROM calls c WHERE c.lead_id = t.lead_id "
                 "AND " +
                     std::string(FINISHED_OUT) +
                     " AND c.outcome <> 'no_answer' AND c.outcome <> 'busy' AND c.outcome <> 'wrong_number' ORDER BY "
                     "c.started_at DESC LIMIT 1) FROM tasks t JOIN leads l ON l.id = t.lead_id JOIN stages s ON s.id "
                     "= l.stage_id WHERE t.done_at IS NULL AND t.kind = 'trial' AND "
                     "s.key = 'trial' AND t.due_at >= " +
                     scope.p(1) + " AND t.due_at < " + scope.p(2) + " AND l.do_not_contact = 0" + scope.tasks(),
                 scope.params({iso_from_epoch(now - 43200), iso_from_epoch(now + 86400)}));
  while (rows.next()) {
    auto task = row_id(rows, 0);
    auto lead = row_id(rows, 1);
    auto due = rows.instant(2);
    // The window is read on the stored text: only a time stored as it is written here moves
    // in and out of it exactly when its instant says.
    if (due && rows.text(2) != std::optional<std::string_view>(iso_from_epoch(*due))) horizon.at(now + 1);
    if (!task || !lead || !due || *due < now - 43200 || *due >= now + 86400) continue;
    horizon.at(*due + 43201);  // out of the window
    horizon.at(*due);          // from before the lesson to after it
    auto last_talk = rows.instant(3);
    QueueItem item = entry(*lead, "trial");
    if (*due <= now) {
      if (last_talk && *last_talk > *due) continue;  // somebody already asked
      item.reason = "Trial lesson was at " + local_clock(*due) + " · ask how it went";
      item.priority = 720;
    } else {
      if (last_talk && *last_talk > now - 72000) {
        horizon.at(*last_talk + 72000);
        continue;
      }
      if (local_day_number(*due) == local_day_number(now)) {
        item.reason = "Trial lesson today " + local_clock(*due) + " · confirm";
        item.priority = 710;
      } else {
        item.reason = "Trial lesson tomorrow · confirm";
        item.priority = 700;
      }
    }
    item.task_id = task;
    item.due_at = row_text(rows, 2);
    out.push_back(std::move(item));
  }
  // The next lesson to come within a day of now.
  if (auto next =
          query_text(db, "SELECT MIN(due_at) FROM tasks WHERE done_at IS NULL AND kind = 'trial' AND due_at >= ?1",
                     {iso_from_epoch(now + 86400)})) {
    const auto at = parse_instant(*next);
    horizon.at(at && iso_from_epoch(*at) == *next ? *at - 86399 : now + 1);
  }
}

void silent_hot_leads(Db& db, const Scope& scope, int64_t now, Horizon& horizon, std::vector<QueueItem>& out) {
  const int64_t three_days = 259200;
  // The hot leads of each open stage, found stage by stage ("CROSS JOIN" keeps that order) in
  // leads_temperature_by_lead, which covers them: not every hot lead, nor every open one.
  RowCursor rows(db,
                 "SELECT l.id, COALESCE(l.last_contact_at, l.created_at) FROM stages s CROSS JOIN leads l ON "
                 "l.stage_id = s.id WHERE s.kind = 'open' AND l.temperature = 'hot' AND l.do_not_contact = 0" +
                     scope.leads(),
                 scope.params({}));
  while (rows.next()) {
    auto lead = row_id(rows, 0);
    auto contact = rows.instant(1);
    if (!lead || !contact) continue;
    if (*contact >= now - three_days) {
      horizon.at(*contact + three_days + 1);
      continue;
    }
    const int64_t d = std::max<int64_t>(3, (now - *contact) / 86400);
    out.push_back(
        entry(*lead, "hot", "Hot lead · silent for " + std::to_string(d) + " days", 400 + std::min<int64_t>(d, 60)));
  }
}

// One entry per lead (a strictly higher priority replaces; on a tie the first met stays),
// the most urgent first.
std::vector<QueueItem> fold(std::vector<QueueItem>& found) {
  std::unordered_map<int64_t, size_t> held;
  std::vector<QueueItem> kept;
  for (QueueItem& item : found) {
    auto [it, fresh] = held.emplace(item.lead_id, kept.size());
    if (fresh) kept.push_back(std::move(item));
    else if (item.priority > kept[it->second].priority) kept[it->second] = std::move(item);
  }
  std::sort(kept.begin(), kept.end(), ranks_before);
  return kept;
}

}  // namespace

std::string wait_text(int64_t m) {
  if (m < 60) return std::to_string(std::max<int64_t>(m, 1)) + " min";
  if (m < 1440) return std::to_string(m / 60) + " h";
  if (m < 2880) return "1 day";
  return std::to_string(m / 1440) + " days";
}

namespace {

std::vector<QueueItem> build_queue(Db& db, std::optional<int64_t> user_id, Horizon& horizon) {
  const int64_t now = horizon.now;
  const Scope scope{user_id};
  using Source = void (*)(Db&, const Scope&, int64_t, Horizon&, std::vector<QueueItem>&);
  // Each source with the highest priority it can give, in the order they are read.
  const std::pair<Source, int64_t> sources[] = {
      {new_leads, 1900}, {open_tasks, 970}, {last_calls, 950}, {trials, 720}, {silent_hot_leads, 460}};
  FirstNewLeads first = first_new_leads(db, scope, now);
  if (first.read == FirstNewLeads::Read::settled) return std::move(first.entries);
  std::vector<QueueItem> queue = std::move(first.entries);
  for (size_t i = 0; i < std::size(sources); ++i) {
    if (i > 0 || first.read != FirstNewLeads::Read::every) {
      sources[i].first(db, scope, now, horizon, queue);
      queue = fold(queue);
    }
    // The sources left give less than the 40th entry holds: they cannot change the queue.
    if (i + 1 < std::size(sources) && queue.size() >= kQueueCap &&
        queue[kQueueCap - 1].priority > sources[i + 1].second)
      break;
  }
  if (queue.size() > kQueueCap) queue.resize(kQueueCap);
  return queue;
}

}  // namespace

std::vector<QueueItem> call_queue(Db& db, std::optional<int64_t> user_id) {
  Horizon horizon{now_seconds()};
  return build_queue(db, user_id, horizon);
}

namespace {

// A queue size as last counted, for one connection and person.
struct KeptSize {
  int64_t value = 0;
  int64_t counted_at = 0;
  int64_t until = 0;              // the clock may change it from here on
  uint64_t rows_version = 0;      // queue_rows_version then
  int64_t written_elsewhere = 0;  // PRAGMA data_version then: other connections' commits
};

std::mutex g_kept_mutex;
std::map<std::pair<const Db*, std::optional<int64_t>>, KeptSize> g_kept;

}  // namespace

void watch_call_queue_tables() { set_queue_tables({"leads", "tasks", "calls", "stages"}); }

int64_t call_queue_size(Db& db, std::optional<int64_t> user_id) {
  const int64_t now = now_seconds();
  const uint64_t rows = queue_rows_version(db);
  const int64_t elsewhere = query_int(db, "PRAGMA data_version");
  const auto key = std::make_pair(static_cast<const Db*>(&db), user_id);
  {
    std::lock_guard<std::mutex> lock(g_kept_mutex);
    if (auto it = g_kept.find(key); it != g_kept.end()) {
      const KeptSize& k = it->second;
      if (k.rows_version == rows && k.written_elsewhere == elsewhere && k.counted_at <= now && now < k.until)
        return k.value;
    }
  }
  Horizon horizon{now};
  const auto size = static_cast<int64_t>(build_queue(db, user_id, horizon).size());
  std::lock_guard<std::mutex> lock(g_kept_mutex);
  g_kept[key] = {size, now, horizon.until, rows, elsewhere};
  return size;
}

void write_queue(JsonWriter& out, Db& db, const std::vector<QueueItem>& items) {
  out.open('[');
  if (items.empty()) return out.close(']');
  // The ids bound as one array, so that the statement's text stays the same and it is
  // prepared once, not on every call.
  std::vector<int64_t> ids;
  ids.reserve(items.size());
  for (const QueueItem& item : items) ids.push_back(item.lead_id);
  // Each lead's view is written once as it is read; its entries copy the text.
  struct Lead {
    size_t from = 0, size = 0;
    std::string stage_key, stage_kind;
  };
  std::unordered_map<int64_t, Lead> leads;
  JsonWriter views;
  views.out.reserve(items.size() * kLeadViewBytes);
  {
    RowCursor rows(db, std::string(LEAD_SELECT) + " WHERE l.id IN (SELECT value FROM json_each(?1))", {ids_array(ids)},
                   RowCursor::AsQueryRows{});
    int id_col = -1, key_col = -1, kind_col = -1;
    auto text_of = [&](int col) {
      const auto t = rows.text(col);
      return t ? to_valid_utf8(reinterpret_cast<const unsigned char*>(t->data()), t->size()) : std::string();
    };
    while (rows.next()) {
      if (id_col < 0)
        id_col = rows.column("id"), key_col = rows.column("stage_key"), kind_col = rows.column("stage_kind");
      const auto id = rows.integer(id_col);
      if (!id) continue;
      const size_t from = views.apart();
      rows.write_record(views);
      leads.insert_or_assign(*id, Lead{from, views.out.size() - from, text_of(key_col), text_of(kind_col)});
    }
  }
  out.out.reserve(out.out.size() + views.out.size() + items.size() * 192);
  std::map<std::string, std::optional<int64_t>> script_by_stage;
  for (const QueueItem& item : items) {
    auto it = leads.find(item.lead_id);
    if (it == leads.end()) continue;
    const Lead& lead = it->second;
    auto script = script_by_stage.find(lead.stage_key);
    if (script == script_by_stage.end())
      script = script_by_stage.emplace(lead.stage_key, pick_call_script(db, lead.stage_key, lead.stage_kind)).first;
    out.open('{');
    if (item.due_at) out.key("due_at").text(*item.due_at);
    else out.key("due_at").null();
    out.key("kind").text(item.kind);
    out.key("lead").raw(std::string_view(views.out).substr(lead.from, lead.size));
    out.key("priority").whole(item.priority);
    out.key("reason").text(item.reason);
    if (script->second) out.key("script_id").whole(*script->second);
    else out.key("script_id").null();
    if (item.task_id) out.key("task_id").whole(*item.task_id);
    else out.key("task_id").null();
    out.close('}');
  }
  out.close(']');
}

}  // namespace crm
