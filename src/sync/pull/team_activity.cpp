// The staff's activity feed, the last feed of every pull: the leads colleagues touched since
// the mark, and a few whose history was never fetched, get their history pulled. The mark
// moves only past entries whose lead was pulled, so a lead left for a later pass is asked
// for again.
#include <algorithm>
#include <map>
#include <mutex>

#include "db/clock.h"
#include "db/members.h"
#include "db/records.h"
#include "sync/detail/history.h"
#include "sync/detail/pulling.h"

namespace crm {

namespace {

constexpr int kFeedPages = 5;
constexpr size_t kLeadsPerPass = 24;
constexpr int64_t kNeverFetched = 12;

// One counted entry of the feed: its time text and the lead it names, if any.
struct Entry {
  std::string time;
  std::optional<std::string> lead;
};

std::string day_before(const std::optional<std::string>& mark) {
  const std::optional<int64_t> at = mark ? parse_instant(*mark, InstantForm::Rfc3339) : std::nullopt;
  return iso_from_epoch(at.value_or(now_seconds()) - 86400).substr(0, 10);
}

// The feed's pages since the day before the mark; a failure ends the pass.
std::variant<std::vector<json>, SyncFailure> read_feed(App& app, const std::optional<std::string>& mark) {
  std::vector<json> items;
  const std::string from = day_before(mark);
  for (int page = 1; page <= kFeedPages; ++page) {
    const CentreOutcome outcome =
        centre_request(app, std::nullopt, "GET", "/crm/team-activity/",
                       {{"from", from}, {"page_size", "100"}, {"page", std::to_string(page)}});
    if (const auto* failure = std::get_if<SyncFailure>(&outcome)) return *failure;
    const CentreAnswer& answer = std::get<CentreAnswer>(outcome);
    if (!answer.ok() || !answer.data.is_array() || answer.data.empty()) break;
    items.insert(items.end(), answer.data.begin(), answer.data.end());
    const std::optional<std::string> last = time_text_of(member_or_null(answer.data.back(), "time"));
    if (mark && last && *last < *mark) break;
    if (member_or_null(answer.pagination, "has_next") != json(true)) break;
  }
  return items;
}

std::vector<Entry> counted_entries(const std::vector<json>& items, const std::optional<std::string>& mark) {
  std::vector<Entry> entries;
  for (const json& item : items) {
    const std::optional<std::string> time = time_text_of(member_or_null(item, "time"));
    if (!time || (mark && !(*time > *mark))) continue;
    const std::optional<int64_t> lead = arg_int(item, "lead");
    entries.push_back({*time, lead ? std::optional<std::string>(std::to_string(*lead)) : std::nullopt});
  }
  return entries;
}

// The touched leads in the order of first appearance. When more are touched than one pass
// pulls, those with the oldest entries go first, so the mark can move past them.
std::vector<std::string> touched_leads(const std::vector<Entry>& entries) {
  std::vector<std::string> order;
  std::map<std::string, std::string> oldest;
  for (const Entry& entry : entries) {
    if (!entry.lead) continue;
    auto [it, fresh] = oldest.emplace(*entry.lead, entry.time);
    if (fresh) order.push_back(*entry.lead);
    else if (entry.time < it->second) it->second = entry.time;
  }
  if (order.size() > kLeadsPerPass)
    std::stable_sort(order.begin(), order.end(),
                     [&](const std::string& a, const std::string& b) { return oldest[a] < oldest[b]; });
  return order;
}

// The newest entry time before the first entry of a lead left for later; the old mark when
// there is none.
std::optional<std::string> newest_taken(const std::vector<Entry>& entries, const std::optional<std::string>& mark,
                                        const std::vector<std::string>& left) {
  std::optional<std::string> bound;
  for (const Entry& entry : entries)
    if (entry.lead && std::find(left.begin(), left.end(), *entry.lead) != left.end() && (!bound || entry.time < *bound))
      bound = entry.time;
  std::optional<std::string> newest = mark;
  for (const Entry& entry : entries)
    if ((!bound || entry.time < *bound) && (!newest || entry.time > *newest)) newest = entry.time;
  return newest;
}

}  // namespace

ActivityMark read_activity_mark(Db& db) { return {read_time_mark(db, "activity"), now_iso()}; }

void write_activity_mark(Db& db, const std::string& start, const std::optional<std::string>& newest) {
  write_sync_mark(db, "activity", newest.value_or(start));
}

std::vector<std::pair<int64_t, std::string>> leads_needing_history(Db& db, const std::vector<std::string>& touched) {
  std::vector<std::pair<int64_t, std::string>> list;
  auto listed = [&](int64_t id) {
    return std::any_of(list.begin(), list.end(), [&](const auto& pair) { return pair.first == id; });
  };
  for (const std::string& centre_id : touched)
    if (auto id = local_id_of(db, "leads", centre_id); id && !listed(*id)) list.emplace_back(*id, centre_id);
  for (const json& row : query_rows(db,
                                    "SELECT id, external_id FROM leads WHERE external_id IS NOT NULL AND "
                                    "history_synced_at IS NULL ORDER BY updated_at DESC LIMIT ?1",
                                    {kNeverFetched})) {
    const json& id = row["id"];
    const json& centre_id = row["external_id"];
    if (!id.is_number_integer() || !centre_id.is_string() || listed(id.get<int64_t>())) continue;
    list.emplace_back(id.get<int64_t>(), centre_id.get<std::string>());
  }
  return list;
}

std::optional<SyncFailure> pull_team_activity(App& app, bool first_pull) {
  ActivityMark mark;
  if (auto failure = sync_step([&] { mark = with_pulling(app, [](Db& db) { return read_activity_mark(db); }); }))
    return failure;

  std::vector<Entry> entries;
  if (!first_pull) {
    auto feed = read_feed(app, mark.mark);
    if (auto* failure = std::get_if<SyncFailure>(&feed)) return *failure;
    entries = counted_entries(std::get<std::vector<json>>(feed), mark.mark);
  }
  const std::vector<std::string> touched = touched_leads(entries);

  std::vector<std::pair<int64_t, std::string>> leads;
  if (auto failure =
          sync_step([&] { leads = with_pulling(app, [&](Db& db) { return leads_needing_history(db, touched); }); }))
    return failure;
  std::vector<std::string> left;
  for (size_t i = kLeadsPerPass; i < leads.size(); ++i) left.push_back(leads[i].second);
  if (leads.size() > kLeadsPerPass) leads.resize(kLeadsPerPass);

  bool pulled = false;
  for (const auto& [lead_id, centre_id] : leads) {
    const HistoryOutcome outcome = pull_lead_history(app, lead_id, centre_id);
    if (const auto* failure = std::get_if<SyncFailure>(&outcome)) return *failure;
    pulled = true;
  }

  const std::optional<std::string> newest = newest_taken(entries, mark.mark, left);
  return sync_step([&] {
    with_pulling(app, [&](Db& db) { write_activity_mark(db, mark.start, newest); });
    if (!pulled) return;
    std::lock_guard<std::mutex> lock(app.db_mutex);
    emit_event(app.db, "lead.updated", "", "", std::nullopt, std::nullopt, false, json::object());
  });
}

}  // namespace crm
