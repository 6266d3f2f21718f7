// Every enquiry becomes a lead here: a single new lead (announced to its owner and the
// automations) or a sheet of imported ones (quiet, with one summary event).
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <unordered_set>

#include "core/core.h"
#include "core/desk.h"
#include "core/fields.h"
#include "core/leads.h"
#include "db/clock.h"
#include "db/lead_view.h"
#include "db/records.h"
#include "db/row_statements.h"
#include "db/schema.h"
#include "db/session.h"
#include "db/step_lock.h"

namespace crm {

namespace {

// What the rows of a sheet look up again and again, each looked up once per sheet: the team
// members, the courses and sources named, and the stages by key. Only what was found is
// kept, so a row naming a missing record fails as it would alone. Nothing that creates
// leads changes these tables, so what is kept stays true for the whole sheet.
class LeadLookups {
 public:
  explicit LeadLookups(Db& db) : db_(db) {}

  void require_member(int64_t id) {
    if (members_.count(id)) return;
    require_team_member(db_, id);
    members_.insert(id);
  }
  void require_course(int64_t id) { require_once(courses_, "courses", id); }
  void require_source(int64_t id) { require_once(sources_, "sources", id); }
  int64_t stage_id(const std::string& key) {
    return remembered(stages_, key, [&] { return stage_id_by_key(db_, key); });
  }
  int64_t course_price(int64_t id) {
    return remembered(prices_, id, [&] { return query_int(db_, "SELECT price FROM courses WHERE id = ?1", {id}); });
  }
  std::optional<std::string> course_name(int64_t id) { return name_of(course_names_, "courses", id); }
  std::optional<std::string> source_name(int64_t id) { return name_of(source_names_, "sources", id); }
  // What a lead's score reads of its stage (stage_key, stage_name, stage_kind) and its source
  // (source_key, source_name), as its lead view has them.
  const json& stage_signs(int64_t id) {
    return remembered(stage_signs_, id, [&] {
      return query_rows(
                 db_, "SELECT key AS stage_key, name AS stage_name, kind AS stage_kind FROM stages WHERE id = ?1", {id})
          .at(0);
    });
  }
  const json& source_signs(int64_t id) {
    return remembered(source_signs_, id, [&] {
      const json rows =
          query_rows(db_, "SELECT key AS source_key, name AS source_name FROM sources WHERE id = ?1", {id});
      return rows.empty() ? json::object() : rows.front();
    });
  }

 private:
  template <class K, class V, class Look>
  const V& remembered(std::map<K, V>& kept, const K& key, Look look) {
    if (auto it = kept.find(key); it != kept.end()) return it->second;
    return kept.emplace(key, look()).first->second;
  }
  void require_once(std::set<int64_t>& found, const std::string& table, int64_t id) {
    if (found.count(id)) return;
    require_record(db_, table, id);
    found.insert(id);
  }
  std::optional<std::string> name_of(std::map<int64_t, std::optional<std::string>>& kept, const std::string& table,
                                     int64_t id) {
    return remembered(kept, id, [&] { return query_text(db_, "SELECT name FROM " + table + " WHERE id = ?1", {id}); });
  }

  Db& db_;
  std::set<int64_t> members_, courses_, sources_;
  std::map<std::string, int64_t> stages_;
  std::map<int64_t, int64_t> prices_;
  std::map<int64_t, std::optional<std::string>> course_names_, source_names_;
  std::map<int64_t, json> stage_signs_, source_signs_;
};

// Refuses a lead object that names a team member, course or source that is not there.
void check_named_records(LeadLookups& look, const json& lead) {
  if (auto owner = arg_int(lead, "owner_id")) look.require_member(*owner);
  if (auto course = arg_int(lead, "course_id")) look.require_course(*course);
  if (auto source = arg_int(lead, "source_id")) look.require_source(*source);
}

// Refuses a lead object whose fields have the wrong type or name records that are not there.
void check_lead_input(LeadLookups& look, const json& lead) {
  check_lead_fields(lead, LeadFieldUse::Create);
  check_lead_bounds(lead);
  // A value with a fraction still counts as absent (the course's price); only a number is one.
  if (lead.is_object())
    if (auto it = lead.find("value"); it != lead.end() && !it->is_null() && !it->is_number())
      throw invalid_error("`value` must be a whole number.");
  check_named_records(look, lead);
}

// The columns a new lead is written with; the others keep their defaults.
constexpr size_t kLeadColumns = 26;
const std::string LEAD_COLUMNS =
    "full_name, phone, email, contact_kind, student_name, student_age, school, district, course_id, source_id, "
    "stage_id, owner_id, value, language, tags_json, note, app_installed, consent_sms, consent_email, do_not_contact, "
    "external_id, score, temperature, created_at, stage_changed_at, updated_at";

// Everything that refuses a lead object before anything is written, in that order; the id of
// its stage.
int64_t checked_stage_id(LeadLookups& look, const json& lead) {
  if (!arg_text(lead, "full_name")) throw invalid_error("A lead needs a name.");
  check_lead_input(look, lead);
  const int64_t stage_id = look.stage_id(arg_text(lead, "stage_key").value_or("new"));
  if (lead.is_object() && lead.contains("created_at") && !lead["created_at"].is_null())
    instant_arg(lead["created_at"], "created_at");
  return stage_id;
}

// A lead object as it is written: its row's values (LEAD_COLUMNS, in order), and what its first
// timeline entry and its announcement say.
struct NewLead {
  Params values;
  std::string full_name, created_at;
  std::optional<int64_t> owner_id, source_id;
  int64_t stage_id = 0, value = 0;
  bool app_installed = false;
  json tags;
  std::optional<std::string> source_name, course_name;
};

// Where the score and temperature stand among LEAD_COLUMNS.
constexpr size_t kScoreColumn = 21;

// `checked`: the object already passed checked_stage_id in this import, so only what may have
// changed since, the records it names, is looked at again.
NewLead new_lead(LeadLookups& look, const json& lead, bool checked = false) {
  int64_t stage_id = 0;
  if (checked) {
    check_named_records(look, lead);
    stage_id = look.stage_id(arg_text(lead, "stage_key").value_or("new"));
  } else {
    stage_id = checked_stage_id(look, lead);
  }
  NewLead out;
  out.full_name = *arg_text(lead, "full_name");
  const auto course_id = arg_int(lead, "course_id");
  const auto source_id = arg_int(lead, "source_id");
  out.owner_id = arg_int(lead, "owner_id");
  int64_t value = 0;
  if (auto v = arg_int(lead, "value"); v && *v >= 1) value = *v;
  else if (course_id) value = look.course_price(*course_id);

  const std::string now = now_iso();
  out.created_at = now;
  if (lead.is_object() && lead.contains("created_at") && !lead["created_at"].is_null())
    out.created_at = instant_arg(lead["created_at"], "created_at");

  json tags = json::array();
  if (lead.is_object() && lead.contains("tags"))
    for (const std::string& t : text_items(lead["tags"])) tags.push_back(t);

  auto yes_no = [&](const char* key, bool fallback) { return int64_t(flag_or(lead, key, fallback) ? 1 : 0); };
  out.source_id = source_id;
  out.stage_id = stage_id;
  out.value = value;
  out.app_installed = flag_or(lead, "app_installed", false);
  out.values = {out.full_name,
                normalise_lead_phone(arg_text(lead, "phone").value_or("")),
                opt_param(arg_text(lead, "email")),
                arg_text(lead, "contact_kind").value_or("parent"),
                opt_param(arg_text(lead, "student_name")),
                opt_param(arg_int(lead, "student_age")),
                opt_param(arg_text(lead, "school")),
                opt_param(arg_text(lead, "district")),
                opt_param(course_id),
                opt_param(source_id),
                stage_id,
                opt_param(out.owner_id),
                value,
                arg_text(lead, "language").value_or("uz"),
                tags.dump(),
                arg_text(lead, "note").value_or(""),
                yes_no("app_installed", false),
                yes_no("consent_sms", true),
                yes_no("consent_email", true),
                int64_t(0),
                opt_param(arg_text(lead, "external_id")),
                int64_t(50),
                "warm",
                out.created_at,
                out.created_at,
                now};
  if (source_id) out.source_name = look.source_name(*source_id);
  if (course_id) out.course_name = look.course_name(*course_id);
  out.tags = std::move(tags);
  return out;
}

// A new lead written with the score its rescoring would give it, so that the rescoring
// after the insert finds nothing to write (a second write of every score index).
NewLead scored(LeadLookups& look, NewLead lead) {
  json view = look.stage_signs(lead.stage_id);
  if (lead.source_id) view.update(look.source_signs(*lead.source_id));
  view["value"] = lead.value;
  view["tags"] = lead.tags;
  view["created_at"] = lead.created_at;
  view["app_installed"] = lead.app_installed;
  view["do_not_contact"] = false;
  if (auto score = score_of_new_lead(view)) {
    lead.values[kScoreColumn] = score->first;
    lead.values[kScoreColumn + 1] = std::move(score->second);
  }
  return lead;
}

// New leads written by one statement: a step's time is looked at between them.
constexpr size_t kLeadsAStatement = 128;

// Writes the new leads, each with its first timeline entry "Lead created", many rows a
// statement (up to kLeadsAStatement, in_row_statements): SQLite keeps the undo copy of every
// page a statement changes (the leads have two dozen indexes, so some 30 pages a lead) once a
// statement, not once a row. Answers the new leads' ids, in order.
std::vector<int64_t> insert_leads(Db& db, const std::vector<NewLead>& leads, std::optional<int64_t> actor) {
  std::vector<int64_t> ids;
  std::vector<ActivityEntry> entries;
  in_row_statements(leads.size(), kLeadsAStatement, [&](size_t at, size_t n) {
    Params values;
    values.reserve(n * kLeadColumns);
    for (size_t i = at; i < at + n; ++i) values.insert(values.end(), leads[i].values.begin(), leads[i].values.end());
    execute_sql(db, "INSERT INTO leads (" + LEAD_COLUMNS + ") VALUES " + placeholder_rows(kLeadColumns, n), values);
    // One statement numbers its rows one after another.
    const int64_t first = db.last_insert_id() - static_cast<int64_t>(n) + 1;
    for (size_t i = 0; i < n; ++i) {
      const NewLead& l = leads[at + i];
      ids.push_back(first + static_cast<int64_t>(i));
      entries.push_back({.lead_id = ids.back(),
                         .user_id = actor,
                         .kind = "created",
                         .direction = std::nullopt,
                         .title = "Lead created",
                         .body = l.source_name ? "From " + *l.source_name : "",
                         .meta = json::object(),
                         .created_at = l.created_at});
    }
  });
  add_activities(db, entries);
  return ids;
}

int64_t create_lead_with(LeadLookups& look, Db& db, const json& lead, std::optional<int64_t> actor, bool announce) {
  const NewLead l = new_lead(look, lead);
  const int64_t id = insert_leads(db, {l}, actor).front();
  if (!announce) return id;

  std::vector<std::string> names;
  if (l.source_name) names.push_back(*l.source_name);
  if (l.course_name) names.push_back(*l.course_name);
  std::string body;
  for (size_t i = 0; i < names.size(); ++i) body += (i ? " · " : "") + names[i];
  // Nobody is told of a lead they created for themselves.
  const bool notify = !(actor && l.owner_id && *actor == *l.owner_id);
  emit_event(db, "lead.created", "New lead: " + l.full_name, body, id, l.owner_id, notify, {{"lead_id", id}});
  raise_lead_event(db, LeadEvent{LeadEvent::Kind::Created, id, "", "", std::nullopt});
  return id;
}

}  // namespace

void check_lead_bounds(const json& fields) {
  check_short_texts(fields, {"full_name", "phone", "email", "contact_kind", "student_name", "school", "district",
                             "stage_key", "language", "tags", "external_id", "lost_reason"});
  check_long_texts(fields, {"note"});
  check_money(fields, "value");
}

int64_t create_lead(Db& db, const json& lead, std::optional<int64_t> actor, bool announce) {
  LeadLookups look(db);
  return create_lead_with(look, db, lead, actor, announce);
}

int64_t intake_lead(Db& db, const json& lead, std::optional<int64_t> actor) {
  if (!flag_or(lead, "imported", false)) return create_lead(db, lead, actor, true);
  const int64_t id = create_lead(db, lead, actor, false);
  rescore_lead(db, id);
  emit_event(db, "lead.created", "Imported: " + arg_text(lead, "full_name").value_or(""), "", id, std::nullopt, false,
             {{"imported", true}, {"lead_id", id}});
  return id;
}

json add_lead(OpContext& ctx, const json& args) {
  const json lead = args.is_object() && args.contains("lead") ? args["lead"] : json(nullptr);
  const int64_t id = intake_lead(ctx.db, lead, signed_in_user_id(ctx));
  json view = lead_by_id(ctx.db, id);
  const std::string phone = view["phone"].is_string() ? view["phone"].get<std::string>() : "";
  return json{{"duplicates", find_duplicates(ctx.db, phone, id)}, {"lead", std::move(view)}};
}

namespace {

// A sheet of leads.import on its way in: first every row is checked, without writing, so that a
// sheet with a bad row lands nothing; then the rows are written. Either pass can go in steps
// that each end at a given time, so that the lock is let go between them.
class SheetImport {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SheetImport(const json& args)
      : rows_(rows_of(args)), keys_(rows_.size()), checked_rows_(rows_.size(), false) {}

  bool checked() const { return checked_ == rows_.size(); }
  bool written() const { return written_ == rows_.size(); }

  // Checks the rows from where the last step stopped, at least one, until `until` or the end.
  void check_some(Db& db, Clock::time_point until) {
    LeadLookups look(db);
    for (bool first = true; !checked() && (first || Clock::now() < until); first = false, ++checked_) {
      const json& row = rows_[checked_];
      keys_[checked_] = phone_key(arg_text(row, "phone").value_or(""));
      if (skipped(db, check_keys_, row, keys_[checked_])) continue;
      checked_stage_id(look, row);
      checked_rows_[checked_] = true;
    }
  }

  // Writes the rows from where the last step stopped in the caller's transaction, at least one,
  // until `until` or the end, kLeadsAStatement new leads at a time (insert_leads), each with its
  // score; then the new leads are scored in one pass, which writes only what changed since.
  void write_some(OpContext& ctx, Clock::time_point until) {
    LeadLookups look(ctx.db);
    const auto actor = signed_in_user_id(ctx);
    // Every new lead comes after the newest one now.
    const int64_t newest_before = query_int(ctx.db, "SELECT COALESCE(MAX(id), 0) FROM leads");
    int64_t made = 0;
    std::vector<NewLead> batch;
    do {
      for (; !written() && batch.size() < kLeadsAStatement; ++written_) {
        const json& row = rows_[written_];
        if (skipped(ctx.db, write_keys_, row, keys_[written_])) {
          ++skipped_;
        } else {
          batch.push_back(scored(look, new_lead(look, row, checked_rows_[written_])));
          ++created_;
        }
      }
      made += static_cast<int64_t>(batch.size());
      insert_leads(ctx.db, batch, actor);
      batch.clear();
    } while (!written() && Clock::now() < until);
    if (made > 0) rescore_leads_after(ctx.db, newest_before);
  }

  // One summary event for the new leads, so that the screens reload.
  void announce(Db& db) const {
    if (created_ > 0)
      emit_event(db, "lead.created", std::to_string(created_) + " leads imported", "", std::nullopt, std::nullopt,
                 false, {{"imported", created_}});
  }

  json answer() const { return json{{"created", created_}, {"skipped", skipped_}}; }

  // A write step committed: what it wrote has landed.
  void landed() { landed_ = {written_, created_, skipped_}; }
  // A write step failed and was rolled back: back to what the steps before it landed.
  void undo_step() {
    written_ = landed_.row;
    created_ = landed_.created;
    skipped_ = landed_.skipped;
  }
  size_t rows_in() const { return written_; }
  size_t rows() const { return rows_.size(); }
  int64_t created() const { return created_; }

 private:
  // No name, or a phone (its key given) already in the register or earlier in the sheet; a row
  // taken adds its phone.
  static bool skipped(Db& db, std::unordered_set<std::string>& keys, const json& row, const std::string& key) {
    // The register's keys are found through the index of the phone key (leads_phone_key).
    static const std::string known_sql =
        std::string("SELECT EXISTS (SELECT 1 FROM leads l WHERE ") + PHONE_KEY_SQL + " = ?1)";
    const bool known = key.size() >= 7 && (keys.count(key) > 0 || query_int(db, known_sql, {key}) > 0);
    if (!arg_text(row, "full_name") || known) return true;
    keys.insert(key);
    return false;
  }

  struct Mark {
    size_t row = 0;
    int64_t created = 0, skipped = 0;
  };
  // The sheet's rows, read where they are (the arguments outlive the import).
  static const json& rows_of(const json& args) {
    static const json none = json::array();
    if (!args.is_object()) return none;
    auto it = args.find("rows");
    return it != args.end() && it->is_array() ? *it : none;
  }
  const json& rows_;
  size_t checked_ = 0, written_ = 0;
  int64_t created_ = 0, skipped_ = 0;
  Mark landed_;
  std::unordered_set<std::string> check_keys_, write_keys_;
  // By row, from the check: its phone's key, and whether it was checked (not skipped then).
  std::vector<std::string> keys_;
  std::vector<bool> checked_rows_;
};

// One step of a stepped import: the lock (handed over fairly, StepLock), one transaction, and the
// caller's session checked again, since it may end between steps.
void import_step(App& app, const std::optional<std::string>& token, bool reads_only,
                 const std::function<void(OpContext&)>& work) {
  StepLock lock(app);
  Savepoint sp(app.db, reads_only);
  OpContext ctx = session_user(app.db, app, token);
  require_user_id(ctx);
  work(ctx);
  sp.commit();
}

// The failure that stopped a stepped import while writing; when rows had landed, it says how
// far the import got. Like a sheet stopped by a row, what landed gets no summary event.
ApiError stopped_import(const SheetImport& sheet, const std::exception& failure) {
  const auto* api = dynamic_cast<const ApiError*>(&failure);
  const std::string text = api ? api->text() : std::string("error: ") + failure.what();
  if (sheet.rows_in() == 0) return ApiError(text);
  return ApiError(text + " The import stopped at row " + std::to_string(sheet.rows_in() + 1) + " of " +
                  std::to_string(sheet.rows()) + ": the rows before it are in, " + std::to_string(sheet.created()) +
                  " of them as new leads.");
}

}  // namespace

json import_lead_rows(OpContext& ctx, const json& args) {
  SheetImport sheet(args);
  const auto whole = SheetImport::Clock::time_point::max();
  while (!sheet.checked()) sheet.check_some(ctx.db, whole);
  in_transaction(ctx.db, [&] {
    while (!sheet.written()) sheet.write_some(ctx, whole);
  });
  sheet.announce(ctx.db);
  return sheet.answer();
}

json import_leads_in_steps(App& app, const json& args, const std::optional<std::string>& token) {
  SheetImport sheet(args);
  auto step_end = [] { return SheetImport::Clock::now() + kStepTime; };
  // The session is checked even for an empty sheet.
  do import_step(app, token, true, [&](OpContext& ctx) { sheet.check_some(ctx.db, step_end()); });
  while (!sheet.checked());
  while (!sheet.written()) {
    try {
      import_step(app, token, false, [&](OpContext& ctx) {
        sheet.write_some(ctx, step_end());
        if (sheet.written()) sheet.announce(ctx.db);
      });
      sheet.landed();
    } catch (const std::exception& e) {
      sheet.undo_step();
      throw stopped_import(sheet, e);
    }
  }
  return sheet.answer();
}

}  // namespace crm
