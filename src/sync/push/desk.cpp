// The desk records of the drain: the six desk tables' rows turned into records for the
// batch, and the batch sent to the centre in groups, each outbox row settled by its answer.
#include <algorithm>
#include <mutex>

#include "db/members.h"
#include "db/records.h"
#include "db/session.h"
#include "db/sha256.h"
#include "db/text.h"
#include "sync/detail/desk_records.h"
#include "sync/detail/pulling.h"
#include "sync/principal.h"
#include "sync/push/detail/senders.h"
#include "sync/sync.h"

namespace crm {

namespace {

// The most records in one request: 250 records go out as groups of 100, 100 and 50.
constexpr size_t kDeskGroup = 100;

// Pairs a local table with the record kind used for it. The table name is joined into SQL text, so
// it must come from the fixed names below.
struct DeskTable {
  const char* table;
  const char* kind;
};

// Every name not listed is taken as campaigns, so the caller must pass only the six desk tables,
// and a new one needs its own line here.
DeskTable desk_table_of(const std::string& tbl) {
  if (tbl == "calls") return {"calls", "call"};
  if (tbl == "templates") return {"templates", "template"};
  if (tbl == "scripts") return {"scripts", "script"};
  if (tbl == "automations") return {"automations", "automation"};
  if (tbl == "automation_runs") return {"automation_runs", "automation_run"};
  return {"campaigns", "campaign"};
}

// 32 lowercase hexadecimal digits of a fresh version 4 UUID.
std::string new_desk_key() {
  std::string key = new_uuid_v4();
  // A UUID has 36 characters, four of them hyphens, which leaves the 32 digits.
  key.erase(std::remove(key.begin(), key.end(), '-'), key.end());
  return key;
}

// The table name is joined into the statement because SQL cannot bind one as a parameter; key and
// id are bound.
void store_desk_key(Db& db, const std::string& table, int64_t row_id, const std::string& key) {
  execute_sql(db, "UPDATE " + table + " SET external_id = ?1 WHERE id = ?2", {key, row_id});
}

// Every name asked for appears in the result, with null for a missing value, so records of a kind
// have the same members each time.
json copied(const json& row, std::initializer_list<const char*> names) {
  json data = json::object();
  for (const char* name : names) data[name] = member_or_null(row, name);
  return data;
}

// Null stands both for no template and for a template that has no record key yet.
json template_key_of(Db& db, const std::optional<int64_t>& template_id) {
  if (!template_id) return nullptr;
  const std::optional<std::string> key = external_id_of(db, "templates", *template_id);
  return key ? json(*key) : json(nullptr);
}

// Steps that name a local template name it by its record key instead.
json shared_actions(Db& db, const json& actions) {
  json out = json::array();
  // Actions that are not a list are sent as an empty one.
  if (!actions.is_array()) return out;
  for (const json& step : actions) {
    const std::optional<int64_t> template_id = arg_int(step, "template_id");
    if (!template_id) {
      out.push_back(step);
      continue;
    }
    // A local id means nothing on another machine, so {"template_id": 7} goes out as
    // {"template_key": "<key of template 7>"}. The step's other members stay, and the local row is
    // not changed. When the template has no key the step is still sent, with a null template_key.
    json shared = step;
    shared.erase("template_id");
    shared["template_key"] = template_key_of(db, template_id);
    out.push_back(std::move(shared));
  }
  return out;
}

// The row's data as the centre keeps it; none while a run's or call's lead (or a run's
// automation) is not known at the centre, or a call is still in progress.
std::optional<json> desk_data(Db& db, const std::string& kind, const json& row) {
  // Each kind returns from its own branch, and whatever is left at the end is handled as a call,
  // so a new kind has to be placed before that part.
  if (kind == "template")
    return copied(row, {"name", "channel", "category", "subject", "body", "language", "usage_count", "updated_at"});
  if (kind == "script")
    return copied(row, {"name", "purpose", "description", "language", "active", "steps", "objections", "updated_at"});
  if (kind == "automation") {
    json data = copied(row, {"name", "description", "enabled", "trigger", "runs_count", "last_run_at", "created_at"});
    data["actions"] = shared_actions(db, member_or_null(row, "actions"));
    return data;
  }
  if (kind == "automation_run") {
    // A run is of no use without its lead and automation, so either one missing holds the run
    // back. The outbox row stays, and a later drain tries again.
    const std::optional<int64_t> lead = lead_centre_number(db, arg_int(row, "lead_id"));
    if (!lead) return std::nullopt;
    const std::optional<std::string> automation =
        external_id_of(db, "automations", arg_int(row, "automation_id").value_or(0));
    if (!automation) return std::nullopt;
    json data = copied(row, {"status", "steps", "started_at"});
    data["automation"] = *automation;
    data["lead"] = *lead;
    return data;
  }
  if (kind == "campaign") {
    json data = copied(row, {"name", "channel", "subject", "body", "segment", "status", "scheduled_at", "sent_at",
                             "created_at", "stats"});
    // A template or creator without a reference does not hold a campaign back; the member is sent
    // as null.
    data["template"] = template_key_of(db, arg_int(row, "template_id"));
    const std::optional<std::string> creator = user_principal_ref(db, arg_int(row, "created_by"));
    data["created_by"] = creator ? json(*creator) : json(nullptr);
    return data;
  }
  // A call.
  if (member_or_null(row, "ended_at").is_null()) return std::nullopt;
  const std::optional<int64_t> lead = lead_centre_number(db, arg_int(row, "lead_id"));
  if (!lead) return std::nullopt;
  // Key and name are looked up separately, so a script that has no record key yet still gives the
  // call its name. Both stay null when the script is gone.
  json script = nullptr, script_name = nullptr;
  if (const std::optional<int64_t> script_id = arg_int(row, "script_id")) {
    if (auto key = external_id_of(db, "scripts", *script_id)) script = *key;
    if (auto name = query_text(db, "SELECT name FROM scripts WHERE id = ?1", {*script_id})) script_name = *name;
  }
  json data = copied(row, {"direction", "started_at", "ended_at", "duration_sec", "outcome", "steps_done",
                           "steps_total", "notes", "transcript", "ai"});
  data["lead"] = *lead;
  const std::optional<std::string> user = user_principal_ref(db, arg_int(row, "user_id"));
  data["user"] = user ? json(*user) : json(nullptr);
  data["script"] = script;
  data["script_name"] = script_name;
  return data;
}

// The range takes in `from` and leaves out `to`, as in every function here that works on a part of
// the records.
json wire_records(const std::vector<DeskRecord>& records, size_t from, size_t to) {
  json out = json::array();
  for (size_t i = from; i < to; ++i)
    out.push_back(desk_record_json(records[i].kind, records[i].key, records[i].data, records[i].deleted));
  return out;
}

// The same records for the same queued changes give the same key, across retries and
// restarts; any later change of one of them (a newer queue time) gives a new one.
std::string records_key(const json& wire, const std::vector<DeskRecord>& records, size_t from, size_t to) {
  // The text hashed is the JSON sent, followed by one line for each outbox row, such as
  // "calls/12@" and its queue time. The queue times make an edit that returns to the same content
  // count as a new change.
  std::string changes = wire.dump();
  for (size_t i = from; i < to; ++i)
    for (const OutboxRowRef& ref : records[i].rows)
      changes += "\n" + ref.tbl + "/" + int_text(ref.row_id) + "@" + ref.at;
  // The first 32 hexadecimal digits of the hash are used, so the whole key is 44 characters long.
  return "crm-records-" + sha256_hex(changes).substr(0, 32);
}

CentreOutcome post_group(App& app, std::optional<int64_t> user_id, const std::vector<DeskRecord>& records, size_t from,
                         size_t to) {
  // The body and its key are made from the same JSON. A record sent again on its own has a
  // different body from its group and so gets a different key.
  const json wire = wire_records(records, from, to);
  return post_desk_records(app, user_id, wire, records_key(wire, records, from, to));
}

}  // namespace

std::string desk_record_subject(const std::string& kind) {
  if (kind == "call") return "A call";
  if (kind == "script") return "A call script";
  if (kind == "template") return "A message template";
  if (kind == "campaign") return "A campaign";
  if (kind == "automation") return "An automation";
  if (kind == "automation_run") return "An automation's run";
  if (kind == "lead_extra") return "A lead's details";
  return "A setting";
}

// None has three causes: no lead given, a lead without a centre id, or an id that is not a decimal
// number. The callers treat them alike and hold the row back.
std::optional<int64_t> lead_centre_number(Db& db, std::optional<int64_t> lead_id) {
  if (!lead_id) return std::nullopt;
  const std::optional<std::string> external = external_id_of(db, "leads", *lead_id);
  if (!external) return std::nullopt;
  return decimal_integer(*external);
}

// Either adds one record to the batch, clears the outbox row, or leaves it waiting. It sends
// nothing itself; the row behind an added record is settled later by settle_desk_records.
void push_desk_records(Db& db, const OutboxRow& row, DeskBatch& batch) {
  const DeskTable desk = desk_table_of(row.tbl);
  if (!row.deleted) {
    const std::optional<json> local =
        query_optional_row(db, std::string("SELECT * FROM ") + desk.table + " WHERE id = ?1", {row.row_id});
    if (local) {
      std::string key = text_or_empty(*local, "external_id");
      // Made before the kind's own conditions, so that a row not sent yet already has it.
      if (key.empty()) {
        key = new_desk_key();
        // The row read above does not have the new key, so the record below is built with the
        // local `key` and not with the row's own column.
        with_pulling(db, [&] { store_desk_key(db, desk.table, row.row_id, key); });
      }
      if (std::optional<json> data = desk_data(db, desk.kind, *local))
        batch.push_back(DeskRecord{desk.kind, key, std::move(*data), false, {outbox_row_ref(row)}});
      // Returns also when there was no data to send. Going on would treat a row that still exists
      // as a deleted one.
      return;
    }
  }
  // Deleted here, or gone since: the centre is told only of a row it has had.
  if (row.ext) batch.push_back(DeskRecord{desk.kind, *row.ext, json::object(), true, {outbox_row_ref(row)}});
  else delete_sent_outbox_row(db, row);
}

// Applies one answer to every outbox row behind the range. All of it is one transaction, so an
// error at any row leaves the whole range queued as it was.
std::optional<SyncFailure> settle_desk_records(App& app, const std::vector<DeskRecord>& records, size_t from, size_t to,
                                               const CentreAnswer& answer) {
  const AnswerClass answered = answer_class(answer);
  const std::string refusal = answered == AnswerClass::Taken ? std::string() : centre_refusal_text(answer);
  std::lock_guard<std::mutex> lock(app.db_mutex);
  return sync_step([&] {
    in_transaction(app.db, [&] {
      for (size_t i = from; i < to; ++i) {
        const DeskRecord& record = records[i];
        for (const OutboxRowRef& ref : record.rows) {
          if (answered == AnswerClass::Taken) {
            // What the centre now knows, for the lead push to compare the next details with.
            if (record.kind == "lead_extra") {
              // For this kind the outbox row's id is the lead's id. The snapshot is read first so
              // that only "extra" is replaced.
              json snapshot = read_sync_meta(app.db, "leads", ref.row_id);
              snapshot["extra"] = record.data;
              upsert_sync_meta(app.db, "leads", ref.row_id, snapshot);
            }
            delete_sent_outbox_row(app.db, ref);
            continue;
          }
          // The write-backs below take a full outbox row, so one is put together from the
          // reference; members not set here keep their defaults.
          OutboxRow row;
          row.tbl = ref.tbl;
          row.row_id = ref.row_id;
          row.at = ref.at;
          if (answered == AnswerClass::Retry) {
            // The reference does not carry the number of attempts, and the waiting time depends on
            // it: 3 attempts give 15 s shifted by 3, that is 120 s. Left at 0, the wait would not
            // grow. The query gives 0 if the row is gone.
            row.attempts =
                query_int(app.db, "SELECT COALESCE(MAX(attempts), 0) FROM sync_outbox WHERE tbl = ?1 AND row_id = ?2",
                          {ref.tbl, ref.row_id});
            schedule_outbox_retry(app.db, row, refusal);
            continue;
          }
          // Only rows of the leads table can name a lead in the notice.
          drop_refused_outbox_row(app.db, row, desk_record_subject(record.kind) + " was not saved at the centre",
                                  refusal, ref.tbl == "leads" ? std::optional<int64_t>(ref.row_id) : std::nullopt);
        }
      }
    });
  });
}

// Works through the groups in order and settles each before sending the next, so stopping early
// leaves only the later ones queued.
std::optional<SyncFailure> send_desk_records(App& app, std::optional<int64_t> user_id,
                                             const std::vector<DeskRecord>& records) {
  for (size_t from = 0; from < records.size(); from += kDeskGroup) {
    const size_t to = std::min(records.size(), from + kDeskGroup);
    const CentreOutcome outcome = post_group(app, user_id, records, from, to);
    if (const auto* failure = std::get_if<SyncFailure>(&outcome)) return *failure;
    const CentreAnswer& answer = std::get<CentreAnswer>(outcome);
    // A 404 may be about these records or about the whole service, and the two need opposite
    // handling: taking the second for a refusal would drop every queued desk change.
    if (answer.status == 404) {
      // Whether the centre still has the desk service at all.
      const CentreOutcome session = centre_request(app, std::nullopt, "GET", "/desk/session/");
      if (const auto* failure = std::get_if<SyncFailure>(&session)) return *failure;
      const int status = std::get<CentreAnswer>(session).status;
      if (status == 404) update_sync_status([](SyncStatus& s) { s.desk = false; });
      // Without a 2xx from the session request nothing is settled. The rows stay in the outbox,
      // and the drain is not told of an error. With one, the 404 is handled as an ordinary refusal
      // below.
      if (status < 200 || status > 299) return std::nullopt;
    }
    // A refused group is tried one record at a time, so that only the refused ones drop.
    if (answer_class(answer) == AnswerClass::Refused && to - from > 1) {
      // If one record of 100 is refused, the other 99 can still be taken. Each is settled right
      // after its own answer, so losing the connection at the 40th keeps the first 39 settled.
      for (size_t i = from; i < to; ++i) {
        const CentreOutcome alone = post_group(app, user_id, records, i, i + 1);
        if (const auto* failure = std::get_if<SyncFailure>(&alone)) return *failure;
        if (auto failure = settle_desk_records(app, records, i, i + 1, std::get<CentreAnswer>(alone))) return failure;
      }
      // The group's own refusal must not be settled, as that would drop the rows just taken one by
      // one.
      continue;
    }
    // Reached by a group that was taken, one to be retried as a whole, or a refused group of a
    // single record, which cannot be split further.
    if (auto failure = settle_desk_records(app, records, from, to, answer)) return failure;
  }
  return std::nullopt;
}

}  // namespace crm
