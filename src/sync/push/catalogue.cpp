// The centre's catalogue from here: stages (new, renamed, reordered, removed), sources (new,
// renamed, retired) and the sections of the workspace settings document.
#include <algorithm>
#include <mutex>

#include "db/lead_view.h"
#include "db/members.h"
#include "db/settings.h"
#include "db/text.h"
#include "sync/detail/pulling.h"
#include "sync/push/detail/senders.h"

namespace crm {

namespace {

// Turns the local key into the form sent as the slug of a new record, hyphens for underscores:
// "first_call" becomes "first-call". A missing key gives an empty slug.
std::string slug_of(const json& row) {
  std::string slug = text_or_empty(row, "key");
  std::replace(slug.begin(), slug.end(), '_', '-');
  return slug;
}

// The answer's integer id as the row's centre id, or null.
Param centre_id_param(const json& data) {
  // The id is kept as text because external_id is later joined into request paths. An answer
  // without a whole id leaves the column null, so a later push of the row takes the creation path
  // again.
  const std::optional<int64_t> id = as_whole(member_or_null(data, "id"));
  return id ? Param(int_text(*id)) : Param(nullptr);
}

// Taken, to retry, or refused: the stage push sorts its own answers.
PushOutcome settle_stage_answer(App& app, const OutboxRow& row, const CentreAnswer& answer, const std::string& title,
                                const std::function<void(Db&)>& on_taken = {}) {
  // The three classes differ in what happens to the outbox row. A retry leaves it untouched here
  // and only reports the text, a refusal drops it with a notice, and a taken answer goes on to the
  // write-back below.
  switch (answer_class(answer)) {
    case AnswerClass::Retry:
      return PushOutcome::failed(centre_refusal_text(answer));
    case AnswerClass::Refused:
      // Done after a refusal means that the row is settled, not that the centre took the change.
      // Only a failed local write turns this into Failed.
      return push_locked(
                 app, [&] { drop_refused_outbox_row(app.db, row, title, centre_refusal_text(answer), std::nullopt); })
          .value_or(PushOutcome::done());
    case AnswerClass::Taken:
      break;
  }
  // The write-back and the delete share one transaction, with the write-back first. If storing
  // what the centre took fails, the row is still queued and the change is not forgotten.
  return push_locked(app,
                     [&] {
                       if (on_taken) on_taken(app.db);
                       delete_sent_outbox_row(app.db, row);
                     })
      .value_or(PushOutcome::done());
}

// A stage that has a centre id, held in a list kept in local order. Its index there gives its
// wanted position: index 0 stands for 10, index 2 for 30.
struct SyncedStage {
  int64_t id = 0;
  // Kept as raw JSON so that a stage without a snapshot, or without a position in it, stays null
  // and counts as out of place.
  json position;  // of its snapshot
};

// The new snapshot of a created row; the creation key stays in it while the centre has not
// named the record.
json created_snapshot(Db& db, const std::string& table, const OutboxRow& row, const json& data, json snapshot) {
  // The old snapshot has to be read here, before the caller writes the new one, since the creation
  // key is found only in the old one.
  const json kept = member_or_null(read_sync_meta(db, table, row.row_id), "idem");
  if (!as_whole(member_or_null(data, "id")) && kept.is_string()) snapshot["idem"] = kept;
  return snapshot;
}

// The options of the POST that creates the row at the centre: its kept creation key.
std::optional<PushOutcome> creation_options(App& app, const std::string& table, const OutboxRow& row,
                                            RequestOptions& options) {
  // Every table name other than "stages" gets the source prefix, so a further table would need its
  // own case here.
  const std::string prefix = table == "stages" ? "crm-stage-" : "crm-source-";
  // The key is obtained in a locked step of its own that ends before the POST, so the lock is not
  // held during the request. A failure here must stop the caller, or the POST would go out without
  // its key.
  return push_locked(app, [&] { options.idempotency_key = creation_key(app.db, table, row.row_id, prefix); });
}

// Runs inside the caller's transaction, so the centre id, the snapshot and the removal of the
// outbox row are stored together. The name and kind come from the local stage that was sent, while
// the position comes from the answer. If the answer gives no position, the stage counts as out of
// order at its next push.
void store_pushed_stage(Db& db, const OutboxRow& row, const json& stage, const json& data) {
  with_pulling(db, [&] {
    const json snapshot = created_snapshot(db, "stages", row, data,
                                           {{"name", text_or_empty(stage, "name")},
                                            {"kind", text_or_empty(stage, "kind")},
                                            {"position", member_or_null(data, "position")},
                                            {"active", true}});
    execute_sql(db, "UPDATE stages SET external_id = ?1 WHERE id = ?2", {centre_id_param(data), row.row_id});
    upsert_sync_meta(db, "stages", row.row_id, snapshot);
    delete_sent_outbox_row(db, row);
  });
}

// Records the positions the centre has just accepted; `synced` must be in the same order as when
// they were sent, as the index alone gives the number.
void store_stage_positions(Db& db, const std::vector<SyncedStage>& synced) {
  with_pulling(db, [&] {
    for (size_t i = 0; i < synced.size(); ++i) {
      // Each snapshot is read again and changed in one member, so the name, kind and any creation
      // key in it survive.
      json snapshot = read_sync_meta(db, "stages", synced[i].id);
      snapshot["position"] = int64_t(10 * (i + 1));
      upsert_sync_meta(db, "stages", synced[i].id, snapshot);
    }
  });
}

// Unlike the stage version this leaves the outbox row alone: the `send` step in push_source calls
// it first and then settles the row by the same answer.
void store_pushed_source(Db& db, const OutboxRow& row, const json& source, const json& data) {
  with_pulling(db, [&] {
    const json snapshot =
        created_snapshot(db, "sources", row, data, {{"name", text_or_empty(source, "name")}, {"active", true}});
    execute_sql(db, "UPDATE sources SET external_id = ?1 WHERE id = ?2", {centre_id_param(data), row.row_id});
    upsert_sync_meta(db, "sources", row.row_id, snapshot);
  });
}

// Sends the stages' order in two passes (far away first, so no two stages ever share a
// position at the centre); none when both passes went through.
std::optional<PushOutcome> reorder_stages(App& app, const OutboxRow& row, const std::vector<json>& list,
                                          const std::vector<SyncedStage>& synced) {
  // With stages B, A, C now in that order, the first pass sends 1010, 1020, 1030 and the second
  // 10, 20, 30. With one pass only, B would be sent to 10 while A could still hold it.
  for (int64_t offset : {int64_t(1000), int64_t(0)}) {
    for (size_t i = 0; i < synced.size(); ++i) {
      auto item = std::find_if(list.begin(), list.end(),
                               [&](const json& s) { return as_whole(s["id"]).value_or(0) == synced[i].id; });
      // A stage the centre has no id for cannot be addressed, so it is passed over.
      if (item == list.end() || !(*item)["external_id"].is_string()) continue;
      const int64_t target = int64_t(10 * (i + 1));
      const CentreOutcome sent =
          centre_request(app, std::nullopt, "PATCH", "/crm/stages/" + (*item)["external_id"].get<std::string>() + "/",
                         {}, json{{"position", target + offset}});
      // Leaving in the middle of a pass stores no positions. The next try finds the same stages
      // out of place and sends both passes from the start.
      if (const auto* failure = std::get_if<SyncFailure>(&sent)) return PushOutcome::from(*failure);
      const CentreAnswer& answer = std::get<CentreAnswer>(sent);
      // The order is kept only once every stage has taken its place; until then the rows wait.
      if (answer_class(answer) == AnswerClass::Retry) return PushOutcome::failed(centre_refusal_text(answer));
      // A refusal of any one stage ends the whole reorder. The outbox row is dropped, and the
      // snapshots keep their old positions, so the next queued stage change compares against those
      // again.
      if (answer_class(answer) == AnswerClass::Refused)
        return push_locked(app,
                           [&] {
                             drop_refused_outbox_row(app.db, row, "The stages' order was not changed at the centre",
                                                     centre_refusal_text(answer), std::nullopt);
                           })
            .value_or(PushOutcome::done());
    }
  }
  // Reached only after both passes, so a snapshot never holds one of the temporary positions above
  // 1000.
  if (auto failed = push_locked(app, [&] { store_stage_positions(app.db, synced); })) return failed;
  return std::nullopt;
}

}  // namespace

// Rebuilds a section from the whole table and not from the changed row, which is why `row` serves
// only to be settled with the record. A deleted stage or source therefore disappears from the
// section simply by no longer being selected.
void build_workspace_doc(Db& db, const std::string& section, const OutboxRow& row, DeskBatch& batch) {
  // Members named by the rows' keys; a later row of the same name wins.
  auto keyed = [&](const std::string& sql, const char* name, const std::vector<const char*>& fields) {
    // Gives an object of objects: a stage with key "won" becomes {"won": {"color": ...,
    // "probability": ..., "sla_hours": ...}}. The naming column is not repeated inside, and a
    // missing field is written as null.
    json out = json::object();
    for (const json& r : query_rows(db, sql)) {
      json value = json::object();
      for (const char* f : fields) value[f] = member_or_null(r, f);
      out[text_or_empty(r, name)] = std::move(value);
    }
    return out;
  };
  json data;
  if (section == "stages") {
    data = keyed("SELECT key, color, probability, sla_hours FROM stages", "key", {"color", "probability", "sla_hours"});
  } else if (section == "sources") {
    data = keyed("SELECT key, kind, monthly_cost FROM sources", "key", {"kind", "monthly_cost"});
  } else if (section == "goals") {
    // Goals are named by the user's external_id, so users without one have to be left out.
    data = keyed("SELECT external_id, daily_call_goal, monthly_enrol_goal FROM users WHERE external_id IS NOT NULL",
                 "external_id", {"daily_call_goal", "monthly_enrol_goal"});
  } else if (section == "courses") {
    // Courses have no naming column in this query, so they go as a list; ordering by id keeps the
    // sequence steady from one build to the next.
    data = query_rows(db, "SELECT name, category, price, duration_months, level, active FROM courses ORDER BY id");
  } else {
    // Every section name not handled above ends here, including a misspelt one.
    const json settings = effective_settings(db);
    data = {{"working_hours", member_or_null(settings, "working_hours")},
            {"first_response_minutes", member_or_null(settings, "first_response_minutes")}};
  }

  // A batch holds one record for each section. Two stage rows in one drain give a single "stages"
  // record with two outbox rows behind it, and one answer settles both.
  auto found = std::find_if(batch.begin(), batch.end(),
                            [&](const DeskRecord& r) { return r.kind == "setting" && r.key == section; });
  if (found != batch.end()) {
    found->data = std::move(data);
    // Added at the end on purpose: the record goes out on the key of its last row's author, who is
    // then the person behind the newest build.
    found->rows.push_back(outbox_row_ref(row));
    return;
  }
  batch.push_back(DeskRecord{"setting", section, std::move(data), false, {outbox_row_ref(row)}});
}

// Reads everything it needs in one locked step, then works without the lock. A removed stage, a
// new stage and a changed stage take separate paths; a changed one is first put in order and then
// renamed, and its outbox row goes only at the last step.
PushOutcome push_stage(App& app, const OutboxRow& row, DeskBatch& batch) {
  std::optional<json> stage;
  json snapshot;
  std::vector<json> list;
  if (auto failed = push_locked(app, [&] {
        stage = query_optional_row(app.db, "SELECT * FROM stages WHERE id = ?1", {row.row_id});
        snapshot = read_sync_meta(app.db, "stages", row.row_id);
        // The left join keeps stages that have no snapshot in the list, and the order by position
        // is what the index arithmetic further down relies on.
        list =
            query_rows(app.db,
                       "SELECT s.id, s.external_id, s.position, m.server_json FROM stages s LEFT JOIN sync_meta m ON "
                       "m.tbl = 'stages' AND m.row_id = s.id ORDER BY s.position");
        build_workspace_doc(app.db, "stages", row, batch);
      }))
    return *failed;

  // The stage can be missing even when the row is not marked deleted, if it was removed after
  // being queued; both cases are sent as a removal.
  if (!stage || row.deleted) {
    // Without a centre id in the outbox row there is nothing to remove at the centre, so the row
    // is just cleared.
    if (!row.ext) return push_locked(app, [&] { delete_sent_outbox_row(app.db, row); }).value_or(PushOutcome::done());
    const CentreOutcome sent =
        centre_request(app, std::nullopt, "PATCH", "/crm/stages/" + *row.ext + "/", {}, json{{"is_active", false}});
    if (const auto* failure = std::get_if<SyncFailure>(&sent)) return PushOutcome::from(*failure);
    return settle_stage_answer(app, row, std::get<CentreAnswer>(sent), "The stage was not removed at the centre");
  }

  const std::string external_id = text_or_empty(*stage, "external_id");
  if (external_id.empty()) {
    int64_t highest = 0;
    bool any = false;
    // Looks at the positions last known from the centre, not the local ones. With 10, 20 and 30
    // known, the new stage is sent with 40; with none known, with 10.
    for (const json& item : list)
      if (auto p = as_whole(member_or_null(item["server"], "position"))) {
        highest = any ? std::max(highest, *p) : *p;
        any = true;
      }
    const json body = {{"slug", slug_of(*stage)},
                       {"name", text_or_empty(*stage, "name")},
                       {"category", text_or_empty(*stage, "kind")},
                       {"position", any ? highest + 10 : 10}};
    RequestOptions options;
    if (auto failed = creation_options(app, "stages", row, options)) return *failed;
    const CentreOutcome sent = centre_request(app, std::nullopt, "POST", "/crm/stages/", {}, body, options);
    if (const auto* failure = std::get_if<SyncFailure>(&sent)) return PushOutcome::from(*failure);
    const CentreAnswer& answer = std::get<CentreAnswer>(sent);
    // An accepted creation needs its own write-back, which also deletes the outbox row. The other
    // answers go through the shared settling below.
    if (answer.ok())
      return push_locked(app, [&] { store_pushed_stage(app.db, row, *stage, answer.data); })
          .value_or(PushOutcome::done());
    return settle_stage_answer(app, row, answer, "The new stage was not added at the centre");
  }

  const std::string name = text_or_empty(*stage, "name");
  // Compared with the last name known at the centre. A missing snapshot reads as an empty name, so
  // the name is sent again.
  const bool renamed = name != text_or_empty(snapshot, "name");

  std::vector<SyncedStage> synced;
  bool out_of_order = false;
  // Stages without a centre id take no number. Known positions 10 and 30 for two synced stages
  // make the second one out of place, since its target is 20.
  for (const json& item : list) {
    if (!item["external_id"].is_string()) continue;
    SyncedStage s{as_whole(item["id"]).value_or(0), member_or_null(item["server"], "position")};
    const int64_t target = int64_t(10 * (synced.size() + 1));
    if (as_whole(s.position) != std::optional<int64_t>(target)) out_of_order = true;
    synced.push_back(std::move(s));
  }
  // Positions are stored as soon as the order is through, so if the rename below has to be
  // retried, the next try need not send the order again.
  if (out_of_order)
    if (auto ended = reorder_stages(app, row, list, synced)) return *ended;

  if (!renamed) return push_locked(app, [&] { delete_sent_outbox_row(app.db, row); }).value_or(PushOutcome::done());

  const CentreOutcome sent =
      centre_request(app, std::nullopt, "PATCH", "/crm/stages/" + external_id + "/", {}, json{{"name", name}});
  if (const auto* failure = std::get_if<SyncFailure>(&sent)) return PushOutcome::from(*failure);
  return settle_stage_answer(app, row, std::get<CentreAnswer>(sent), "The stage was not renamed at the centre",
                             [&](Db& db) {
                               // The snapshot is read afresh because reorder_stages may have
                               // stored new positions since the first read; writing back the
                               // earlier copy would undo them.
                               json again = read_sync_meta(db, "stages", row.row_id);
                               again["name"] = name;
                               with_pulling(db, [&] { upsert_sync_meta(db, "stages", row.row_id, again); });
                             });
}

// Follows the same plan as push_stage but sends at most one request about the source itself:
// retire, create or rename. The section of the settings document is added to the batch in every
// case.
PushOutcome push_source(App& app, const OutboxRow& row, DeskBatch& batch) {
  std::optional<json> source;
  json snapshot;
  if (auto failed = push_locked(app, [&] {
        build_workspace_doc(app.db, "sources", row, batch);
        source = query_optional_row(app.db, "SELECT * FROM sources WHERE id = ?1", {row.row_id});
        snapshot = read_sync_meta(app.db, "sources", row.row_id);
      }))
    return *failed;

  // Sends one request and settles the outbox row by its answer. `on_taken` runs in its own
  // transaction before the settling, so if that write fails the function returns with the row
  // still queued.
  auto send = [&](const std::string& method, const std::string& path, const json& body, const std::string& title,
                  const std::function<void(Db&, const CentreAnswer&)>& on_taken = {},
                  const RequestOptions& options = {}) {
    const CentreOutcome sent = centre_request(app, std::nullopt, method, path, {}, body, options);
    if (const auto* failure = std::get_if<SyncFailure>(&sent)) return PushOutcome::from(*failure);
    const CentreAnswer& answer = std::get<CentreAnswer>(sent);
    if (answer.ok() && on_taken)
      if (auto failed = push_locked(app, [&] { on_taken(app.db, answer); })) return *failed;
    return settle_centre_answer(app, row, answer, title);
  };
  const char* const retired = "The source was not retired at the centre";

  if (!source || row.deleted) {
    // No answer is passed because there was nothing to send: the centre never had this source.
    if (!row.ext) return settle_centre_answer(app, row, std::nullopt, retired);
    return send("POST", "/crm/sources/" + *row.ext + "/retire/", json::object(), retired);
  }
  const std::string external_id = text_or_empty(*source, "external_id");
  const std::string name = text_or_empty(*source, "name");
  if (external_id.empty()) {
    RequestOptions options;
    if (auto failed = creation_options(app, "sources", row, options)) return *failed;
    return send(
        "POST", "/crm/sources/", {{"slug", slug_of(*source)}, {"name", name}},
        "The new source was not added at the centre",
        [&](Db& db, const CentreAnswer& answer) { store_pushed_source(db, row, *source, answer.data); }, options);
  }

  const json active = member_or_null(*source, "active");
  const json was_active = member_or_null(snapshot, "active");
  // Only an explicit false counts. A snapshot without "active" is treated as still active, so the
  // retirement is sent; a local row without it is not retired.
  if (active == json(false) && was_active != json(false))
    return send("POST", "/crm/sources/" + external_id + "/retire/", json::object(), retired);
  if (name == text_or_empty(snapshot, "name")) return settle_centre_answer(app, row, std::nullopt, retired);
  return send("PATCH", "/crm/sources/" + external_id + "/", {{"name", name}},
              "The source was not renamed at the centre", [&](Db& db, const CentreAnswer&) {
                // Works on a copy of the whole snapshot so that its other members, such as
                // "active", are kept.
                json renamed = snapshot;
                renamed["name"] = name;
                with_pulling(db, [&] { upsert_sync_meta(db, "sources", row.row_id, renamed); });
              });
}

}  // namespace crm
