#include "sync/pull/pull.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>

#include "db/clock.h"
#include "db/members.h"
#include "db/records.h"
#include "sync/detail/history.h"
#include "sync/detail/pulling.h"
#include "sync/message_relay/message_relay.h"
#include "sync/pull/detail/apply.h"
#include "sync/recordings/recordings.h"
#include "sync/sync.h"

namespace crm {

namespace {

constexpr std::chrono::seconds kCatalogueEvery{60};
constexpr std::chrono::seconds kStaffEvery{300};
// The most rows applied in one transaction, so that the lock is let go between them.
constexpr size_t kPieceRows = 100;
const char* const kFirstMark = "1970-01-01T00:00:00Z";

// Ends the pull with its failure, unwinding to pull_from_centre.
struct PullStop {
  SyncFailure failure;
};

void stop_on(const std::optional<SyncFailure>& failure) {
  if (failure) throw PullStop{*failure};
}

// Runs a piece of writing in its own pulling transaction; a storage failure ends the pull.
template <typename Fn>
auto pulling(App& app, Fn&& fn) -> decltype(fn(app.db)) {
  try {
    return with_pulling(app, std::forward<Fn>(fn));
  } catch (const std::exception& e) {
    throw PullStop{SyncFailure::failed(e.what())};
  }
}

CentreAnswer request(App& app, const std::string& path, const QueryPairs& query) {
  CentreOutcome outcome = centre_request(app, std::nullopt, "GET", path, query);
  if (auto* failure = std::get_if<SyncFailure>(&outcome)) throw PullStop{*failure};
  return std::get<CentreAnswer>(std::move(outcome));
}

const json& updated_at(const json& item) { return member_or_null(item, "updated_at"); }

// Strictly older than the mark; a row at the mark is taken again.
bool older_than(const json& item, const std::optional<std::string>& mark) {
  if (!mark) return false;
  const std::optional<std::string> at = time_text_of(updated_at(item));
  return at && *at < *mark;
}

struct Pages {
  bool answered = false;  // the first page came back 2xx
  std::vector<json> items;
};

// Pages through a list of the centre; ordered feeds also stop after the first page that
// reaches rows older than their mark, since the centre sends newest first.
Pages page_through(App& app, const std::string& path, bool ordered, int max_pages,
                   const std::optional<std::string>& mark) {
  Pages pages;
  for (int page = 1; page <= max_pages; ++page) {
    QueryPairs query;
    if (ordered) query.emplace_back("ordering", "-updated_at");
    query.emplace_back("page_size", "100");
    query.emplace_back("page", std::to_string(page));
    const CentreAnswer answer = request(app, path, query);
    if (!answer.ok()) break;
    if (page == 1) pages.answered = true;
    if (!answer.data.is_array() || answer.data.empty()) break;
    pages.items.insert(pages.items.end(), answer.data.begin(), answer.data.end());
    if (ordered && older_than(answer.data.back(), mark)) break;
    if (!(answer.pagination.is_object() && answer.pagination.value("has_next", json(nullptr)) == json(true))) break;
  }
  return pages;
}

std::optional<std::string> newest_of(const std::vector<json>& items) {
  std::optional<std::string> newest;
  for (const json& item : items)
    if (const std::optional<std::string> at = time_text_of(updated_at(item)); at && (!newest || *at > *newest))
      newest = at;
  return newest;
}

void announce(App& app, PullNews news) {
  try {
    announce_pulled(std::move(news), app);
  } catch (const std::exception& e) {
    throw PullStop{SyncFailure::failed(e.what())};
  }
}

// A centre row's name in the log.
std::string row_name(const char* what, const json& item) {
  const json id = item.is_object() && item.contains("id") ? item["id"] : json(nullptr);
  return std::string(what) + " " + id.dump();
}

// The rows of a paged feed, newest first, and what is to be done with them.
struct FeedRows {
  const char* what;  // a row's name in the log
  const std::vector<json>& items;
  const std::optional<std::string>& mark;  // rows strictly older are skipped
  void (*apply)(Db&, const json&, PullNews&);
};

// Applies the rows in order, in pieces that are each their own pulling transaction: a piece
// ends after kPieceRows rows or once it has written for kStepTime, so the desk's operations
// run in between. `last` runs inside the piece that applies the last row (an empty list
// still gets that one piece). A piece that fails ends the pull: the pieces before it stay
// and whatever `last` writes does not happen.
void apply_in_pieces(App& app, RowSkips& skips, const FeedRows& rows, PullNews& news,
                     const std::function<void(Db&)>& last = {}) {
  size_t next = 0;
  do {
    next = pulling(app, [&](Db& db) {
      const auto until = std::chrono::steady_clock::now() + kStepTime;
      size_t i = next;
      for (const size_t end = std::min(rows.items.size(), next + kPieceRows); i < end;) {
        const json& item = rows.items[i++];
        if (older_than(item, rows.mark)) continue;
        PullNews row_news;
        if (apply_one_row(db, &skips, row_name(rows.what, item), [&] { rows.apply(db, item, row_news); }))
          merge_news(news, std::move(row_news));
        if (std::chrono::steady_clock::now() >= until) break;
      }
      if (i == rows.items.size() && last) last(db);
      return i;
    });
  } while (next < rows.items.size());
}

bool due(const std::optional<SteadyTime>& last, std::chrono::seconds every) {
  return !last || sync_clock() - *last >= every;
}

void pull_catalogue(App& app, RowSkips& skips) {
  const CentreAnswer stages = request(app, "/crm/stages/", {{"page_size", "100"}});
  const CentreAnswer sources = request(app, "/crm/sources/", {{"page_size", "100"}});
  if (stages.ok()) pulling(app, [&](Db& db) { apply_centre_pipeline(db, stages, sources, &skips); });
  update_sync_status([](SyncStatus& s) { s.last_catalogue_pull = sync_clock(); });
}

void pull_staff(App& app, RowSkips& skips) {
  const Pages pages = page_through(app, "/crm/owner-options/", false, 10, std::nullopt);
  if (pages.answered) pulling(app, [&](Db& db) { apply_centre_accounts(db, pages.items, &skips); });
  update_sync_status([](SyncStatus& s) { s.last_staff_pull = sync_clock(); });
}

void pull_leads(App& app, RowSkips& skips) {
  const std::optional<std::string> mark = pulling(app, [](Db& db) { return read_time_mark(db, "leads"); });
  const Pages pages = page_through(app, "/crm/leads/", true, 400, mark);
  if (!pages.answered) return;
  if (pages.items.empty()) {
    // So that the next pull is no first pull.
    pulling(app, [&](Db& db) {
      if (!mark) write_sync_mark(db, "leads", kFirstMark);
    });
    return;
  }
  const std::optional<std::string> newest = newest_of(pages.items);
  PullNews news;
  apply_in_pieces(
      app, skips,
      {"lead", pages.items, mark, [](Db& db, const json& item, PullNews& n) { apply_centre_lead(db, item, n); }}, news);
  // The mark moves only once every piece is in: a pull broken off between them asks again.
  pulling(app, [&](Db& db) { write_sync_mark(db, "leads", newest.value_or(now_iso())); });
  announce(app, std::move(news));
}

void pull_follow_up_feed(App& app, RowSkips& skips) {
  const std::optional<std::string> mark = pulling(app, [](Db& db) { return read_time_mark(db, "followups"); });
  const Pages pages = page_through(app, "/crm/follow-ups/", true, 100, mark);
  if (!pages.answered) return;
  const std::optional<std::string> newest = newest_of(pages.items);
  PullNews news;
  // The mark goes with the last piece.
  apply_in_pieces(app, skips, {"follow-up", pages.items, mark, apply_follow_ups}, news, [&](Db& db) {
    write_sync_mark(db, "followups", newest ? *newest : mark ? *mark : now_iso());
  });
  announce(app, std::move(news));
}

void run_feeds(App& app, RowSkips& skips) {
  const bool first_pull = pulling(app, [](Db& db) {
    const json marks = read_sync_marks(db);
    return !marks.contains("leads") || marks["leads"].is_null();
  });
  const SyncStatus status = sync_status();
  if (first_pull || due(status.last_catalogue_pull, kCatalogueEvery)) pull_catalogue(app, skips);
  if (first_pull || due(status.last_staff_pull, kStaffEvery)) pull_staff(app, skips);
  const bool desk = centre_has_desk();
  if (desk) stop_on(pull_desk_records(app, &skips));
  pull_leads(app, skips);
  pull_follow_up_feed(app, skips);
  if (desk) {
    stop_on(pull_desk_messages(app));
    stop_on(pull_recording_grades(app));
  }
  stop_on(pull_thread_messages(app));
  stop_on(pull_team_activity(app, first_pull));
}

}  // namespace

std::optional<SyncFailure> pull_from_centre(App& app) {
  RowSkips skips;
  std::optional<SyncFailure> failure;
  try {
    run_feeds(app, skips);
  } catch (const PullStop& stop) {
    failure = stop.failure;
  }
  report_skips(app, skips);
  return failure;
}

}  // namespace crm
