// The centre's pipeline: its stages and sources as local rows, each with the centre's view
// in its snapshot, then the looks the settings document keeps for them.
#include <algorithm>
#include <set>

#include "db/lead_view.h"
#include "db/members.h"
#include "db/text.h"
#include "sync/detail/pulling.h"
#include "sync/detail/requests.h"
#include "sync/pull/detail/apply.h"

namespace crm {

namespace {

// New open stages take these in turn by their place among the open ones; the seventh starts again
// with the first.
const char* const kOpenPalette[] = {"var(--c-chart-6)", "var(--c-chart-1)", "var(--c-chart-7)",
                                    "var(--c-chart-8)", "var(--c-chart-4)", "var(--c-chart-2)"};

// Only an explicit false counts; a record without is_active, or with null, is active.
bool marked_inactive(const json& record) { return member_or_null(record, "is_active") == json(false); }

// The local row bound to a centre record: by the centre's id, else by the slug as key.
std::optional<int64_t> find_local(Db& db, const std::string& table, const std::string& id_text,
                                  const std::string& slug) {
  // The slug catches a row this desk had before it knew the centre's id; the caller then writes
  // external_id, so later pulls match by id. The table name is joined into the SQL, so it must
  // stay a fixed name from this code.
  if (auto found = local_id_of(db, table, id_text)) return found;
  return as_whole(query_value(db, "SELECT id FROM " + table + " WHERE key = ?1", {slug}));
}

std::string stage_kind(const std::string& category) {
  // Any other category, a missing one included, becomes open.
  return category == "lost" ? "lost" : category == "won" ? "won" : "open";
}

std::string source_kind(const std::string& slug) {
  static const std::vector<std::pair<std::vector<const char*>, const char*>> kKinds = {
      {{"instagram", "facebook", "social", "tiktok", "youtube"}, "social"},
      {{"telegram", "whatsapp"}, "messenger"},
      {{"web", "site", "form"}, "web"},
      {{"referral", "friend"}, "referral"},
      {{"phone", "call"}, "call"}};
  // Words are sought anywhere in the slug and the first group that matches wins: "website-form" is
  // web, while "phone-referral" is referral because that group comes before call.
  const std::string lowered = lower_text(slug);
  for (const auto& [words, kind] : kKinds)
    for (const char* word : words)
      if (lowered.find(word) != std::string::npos) return kind;
  return "offline";
}

void apply_section_looks(Db& db, const char* section) {
  if (std::optional<json> data = read_desk_cache(db, "setting", section)) apply_catalogue(db, section, *data);
}

void apply_stages(Db& db, const json& data, RowSkips* skips) {
  std::vector<json> stages;
  if (data.is_array()) stages.assign(data.begin(), data.end());
  // Stages with equal positions, or with none (read as 0), keep the order in which the centre sent
  // them.
  std::stable_sort(stages.begin(), stages.end(), [](const json& a, const json& b) {
    return as_whole(member_or_null(a, "position")).value_or(0) < as_whole(member_or_null(b, "position")).value_or(0);
  });

  // Read once before any stage is written; a stage in this set is not deleted below, so leads keep
  // a stage to point at.
  std::set<int64_t> in_use;
  for (const json& row : query_rows(db, "SELECT DISTINCT stage_id FROM leads"))
    if (auto id = as_whole(row["stage_id"])) in_use.insert(*id);

  int64_t open_count = 0;
  for (const json& stage : stages)
    if (text_or_empty(stage, "category") == "open" && !marked_inactive(stage)) ++open_count;
  // At least 1, so a single open stage does not divide by zero. Four open stages give a spread of
  // 3, and new ones get probabilities of 10, 33, 56 and 80 by whole-number division.
  const int64_t spread = std::max<int64_t>(open_count - 1, 1);

  int64_t position = 0, open_seen = 0;
  std::set<std::string> seen;
  auto write_stage = [&](const json& stage, const std::string& id_text) {
    const std::string slug = text_or_empty(stage, "slug");
    const std::optional<int64_t> local = find_local(db, "stages", id_text, slug);
    const bool inactive = marked_inactive(stage);
    if (inactive) {
      // A retired stage this desk has never had is not created.
      if (!local) return;
      // A stage the centre retired stays while leads stand in it.
      if (!in_use.count(*local)) {
        execute_sql(db, "DELETE FROM stages WHERE id = ?1", {*local});
        return;
      }
    }
    // Local positions are renumbered from 1, and a retired stage that was dropped or ignored above
    // takes no number.
    ++position;
    const std::string kind = stage_kind(text_or_empty(stage, "category"));
    json row = {{"key", slug},
                {"name", text_or_empty(stage, "name")},
                {"position", position},
                {"kind", kind},
                {"external_id", id_text}};
    int64_t id = 0;
    // An existing stage gets just the fields in row; its colour, probability and time limit stay
    // as set on this desk.
    if (local) {
      update_row(db, "stages", *local, row);
      id = *local;
    } else {
      if (kind == "won") {
        row.update({{"color", "var(--c-success)"}, {"probability", 100}, {"sla_hours", nullptr}});
      } else if (kind == "lost") {
        row.update({{"color", "var(--c-subtle)"}, {"probability", 0}, {"sla_hours", nullptr}});
      } else {
        // New open stages rise from 10 for the first towards 80 for the last.
        row.update({{"color", kOpenPalette[open_seen % 6]},
                    {"probability", open_seen * 70 / spread + 10},
                    {"sla_hours", open_seen == 0 ? 1 : 72}});
      }
      id = insert_row(db, "stages", row);
    }
    // Existing open stages count too, so a new one takes its colour and probability from its place
    // in the whole pipeline.
    if (kind == "open") ++open_seen;
    // The snapshot keeps the centre's own position, which may differ from the renumbered one in
    // the row.
    upsert_sync_meta(db, "stages", id,
                     {{"name", text_or_empty(stage, "name")},
                      {"kind", kind},
                      {"position", member_or_null(stage, "position")},
                      {"active", !inactive}});
    seen.insert(id_text);
  };
  for (const json& stage : stages) {
    const std::optional<int64_t> centre_id = as_whole(member_or_null(stage, "id"));
    if (!centre_id) continue;
    const std::string id_text = int_text(*centre_id);
    // A stage that cannot be written stays as it is, never removed as one the centre dropped.
    if (!apply_one_row(db, skips, "stage " + id_text, [&] { write_stage(stage, id_text); })) seen.insert(id_text);
  }

  // Only stages bound to the centre are considered, so one made on this desk and not yet bound is
  // left alone.
  for (const json& row : query_rows(db, "SELECT id, external_id FROM stages WHERE external_id IS NOT NULL")) {
    const std::optional<int64_t> id = as_whole(row["id"]);
    if (!id || !row["external_id"].is_string()) continue;
    if (seen.count(row["external_id"].get<std::string>()) || in_use.count(*id)) continue;
    execute_sql(db, "DELETE FROM stages WHERE id = ?1", {*id});
  }
  // The looks come last, when the rows they apply to have been written.
  apply_section_looks(db, "stages");
}

void apply_sources(Db& db, const json& data, RowSkips* skips) {
  if (!data.is_array()) return;
  // In the centre's order; a source it no longer lists stays as it is.
  for (const json& source : data) {
    const std::optional<int64_t> centre_id = as_whole(member_or_null(source, "id"));
    if (!centre_id) continue;
    const std::string id_text = int_text(*centre_id);
    // The result is not needed here, unlike for stages, because no removal of unlisted sources
    // follows.
    apply_one_row(db, skips, "source " + id_text, [&] {
      const std::string slug = text_or_empty(source, "slug");
      const std::optional<int64_t> local = find_local(db, "sources", id_text, slug);
      // A source is active only if it is neither marked inactive nor given a retirement time; an
      // inactive one keeps its row.
      const bool active = !marked_inactive(source) && member_or_null(source, "retired_at").is_null();
      json row = {{"key", slug}, {"name", text_or_empty(source, "name")}, {"active", active}, {"external_id", id_text}};
      int64_t id = 0;
      if (local) {
        update_row(db, "sources", *local, row);
        id = *local;
      } else {
        // Kind and cost are set for a new source only, so later pulls do not undo what the desk
        // has entered.
        row.update({{"kind", source_kind(slug)}, {"monthly_cost", 0}});
        id = insert_row(db, "sources", row);
      }
      upsert_sync_meta(db, "sources", id, {{"name", text_or_empty(source, "name")}, {"active", active}});
    });
  }
}

}  // namespace

// Only the sources answer is tested here: when it is refused, the stages are still applied and the
// sources with their looks stay as they were.
void apply_centre_pipeline(Db& db, const CentreAnswer& stages, const CentreAnswer& sources, RowSkips* skips) {
  apply_stages(db, stages.data, skips);
  if (!sources.ok()) return;
  apply_sources(db, sources.data, skips);
  apply_section_looks(db, "sources");
}

}  // namespace crm
