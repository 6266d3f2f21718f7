#include "db/schema.h"

#include <algorithm>

#include "db/settings.h"
#include "db/tables.h"

namespace crm {

const char* const SCHEMA_BATCH = R"SQL(
PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = OFF;

CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value_json TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  username TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  full_name TEXT NOT NULL,
  role TEXT NOT NULL DEFAULT 'agent',
  title TEXT NOT NULL DEFAULT '',
  phone TEXT NOT NULL DEFAULT '',
  email TEXT NOT NULL DEFAULT '',
  active INTEGER NOT NULL DEFAULT 1,
  daily_call_goal INTEGER NOT NULL DEFAULT 30,
  monthly_enrol_goal INTEGER NOT NULL DEFAULT 18,
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS sessions (
  token TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL,
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS stages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  position INTEGER NOT NULL DEFAULT 0,
  kind TEXT NOT NULL DEFAULT 'open',
  color TEXT NOT NULL DEFAULT 'var(--c-chart-1)',
  probability INTEGER NOT NULL DEFAULT 0,
  sla_hours INTEGER
);

CREATE TABLE IF NOT EXISTS sources (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  kind TEXT NOT NULL DEFAULT 'web',
  monthly_cost INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE IF NOT EXISTS courses (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  category TEXT NOT NULL DEFAULT '',
  price INTEGER NOT NULL DEFAULT 0,
  duration_months INTEGER NOT NULL DEFAULT 6,
  level TEXT,
  active INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE IF NOT EXISTS leads (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  full_name TEXT NOT NULL,
  phone TEXT NOT NULL DEFAULT '',
  email TEXT,
  contact_kind TEXT NOT NULL DEFAULT 'parent',
  student_name TEXT,
  student_age INTEGER,
  school TEXT,
  district TEXT,
  course_id INTEGER,
  source_id INTEGER,
  stage_id INTEGER NOT NULL,
  owner_id INTEGER,
  score INTEGER NOT NULL DEFAULT 50,
  temperature TEXT NOT NULL DEFAULT 'warm',
  value INTEGER NOT NULL DEFAULT 0,
  language TEXT NOT NULL DEFAULT 'uz',
  tags_json TEXT NOT NULL DEFAULT '[]',
  note TEXT NOT NULL DEFAULT '',
  app_installed INTEGER NOT NULL DEFAULT 0,
  consent_sms INTEGER NOT NULL DEFAULT 1,
  consent_email INTEGER NOT NULL DEFAULT 1,
  do_not_contact INTEGER NOT NULL DEFAULT 0,
  lost_reason TEXT,
  external_id TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  stage_changed_at TEXT NOT NULL,
  last_contact_at TEXT,
  next_action_at TEXT
);
CREATE INDEX IF NOT EXISTS leads_stage ON leads (stage_id);
CREATE INDEX IF NOT EXISTS leads_owner ON leads (owner_id);
CREATE INDEX IF NOT EXISTS leads_phone ON leads (phone);

CREATE TABLE IF NOT EXISTS activities (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  lead_id INTEGER NOT NULL,
  user_id INTEGER,
  kind TEXT NOT NULL,
  direction TEXT,
  title TEXT NOT NULL DEFAULT '',
  body TEXT NOT NULL DEFAULT '',
  meta_json TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS activities_lead ON activities (lead_id, created_at);
CREATE INDEX IF NOT EXISTS activities_user ON activities (user_id, created_at);

CREATE TABLE IF NOT EXISTS tasks (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  lead_id INTEGER,
  assignee_id INTEGER NOT NULL,
  created_by INTEGER,
  title TEXT NOT NULL,
  kind TEXT NOT NULL DEFAULT 'follow_up',
  priority TEXT NOT NULL DEFAULT 'normal',
  due_at TEXT NOT NULL,
  done_at TEXT,
  note TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS tasks_assignee ON tasks (assignee_id, done_at, due_at);

CREATE TABLE IF NOT EXISTS scripts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  purpose TEXT NOT NULL DEFAULT 'first_call',
  description TEXT NOT NULL DEFAULT '',
  language TEXT NOT NULL DEFAULT 'en',
  active INTEGER NOT NULL DEFAULT 1,
  steps_json TEXT NOT NULL DEFAULT '[]',
  objections_json TEXT NOT NULL DEFAULT '[]',
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS calls (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  lead_id INTEGER NOT NULL,
  user_id INTEGER NOT NULL,
  direction TEXT NOT NULL DEFAULT 'out',
  started_at TEXT NOT NULL,
  ended_at TEXT,
  duration_sec INTEGER NOT NULL DEFAULT 0,
  outcome TEXT,
  script_id INTEGER,
  steps_done_json TEXT NOT NULL DEFAULT '[]',
  steps_total INTEGER NOT NULL DEFAULT 0,
  notes TEXT NOT NULL DEFAULT '',
  transcript_json TEXT NOT NULL DEFAULT '[]',
  ai_json TEXT
);
CREATE INDEX IF NOT EXISTS calls_user ON calls (user_id, started_at);
CREATE INDEX IF NOT EXISTS calls_lead ON calls (lead_id, started_at);

CREATE TABLE IF NOT EXISTS templates (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  channel TEXT NOT NULL,
  category TEXT NOT NULL DEFAULT 'other',
  subject TEXT,
  body TEXT NOT NULL,
  language TEXT NOT NULL DEFAULT 'en',
  usage_count INTEGER NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  lead_id INTEGER NOT NULL,
  user_id INTEGER,
  channel TEXT NOT NULL,
  direction TEXT NOT NULL DEFAULT 'out',
  subject TEXT,
  body TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'queued',
  error TEXT,
  template_id INTEGER,
  automation_id INTEGER,
  campaign_id INTEGER,
  seen INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  send_at TEXT,
  sent_at TEXT,
  delivered_at TEXT,
  read_at TEXT
);
CREATE INDEX IF NOT EXISTS messages_lead ON messages (lead_id, created_at);
CREATE INDEX IF NOT EXISTS messages_status ON messages (status, send_at);

CREATE TABLE IF NOT EXISTS automations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  enabled INTEGER NOT NULL DEFAULT 1,
  trigger_json TEXT NOT NULL DEFAULT '{}',
  actions_json TEXT NOT NULL DEFAULT '[]',
  runs_count INTEGER NOT NULL DEFAULT 0,
  last_run_at TEXT,
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS automation_runs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  automation_id INTEGER NOT NULL,
  lead_id INTEGER NOT NULL,
  status TEXT NOT NULL DEFAULT 'running',
  steps_json TEXT NOT NULL DEFAULT '[]',
  started_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS jobs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  run_at TEXT NOT NULL,
  payload_json TEXT NOT NULL DEFAULT '{}',
  done INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS jobs_due ON jobs (done, run_at);

CREATE TABLE IF NOT EXISTS campaigns (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  channel TEXT NOT NULL,
  subject TEXT,
  body TEXT NOT NULL DEFAULT '',
  template_id INTEGER,
  segment_json TEXT NOT NULL DEFAULT '{}',
  status TEXT NOT NULL DEFAULT 'draft',
  scheduled_at TEXT,
  sent_at TEXT,
  created_by INTEGER,
  created_at TEXT NOT NULL,
  stats_json TEXT NOT NULL DEFAULT '{"recipients":0,"sent":0,"delivered":0,"read":0,"replied":0,"failed":0}'
);

CREATE TABLE IF NOT EXISTS ai_conversations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS ai_messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  conversation_id INTEGER NOT NULL,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  source TEXT NOT NULL DEFAULT 'local',
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS events (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  body TEXT NOT NULL DEFAULT '',
  lead_id INTEGER,
  user_id INTEGER,
  notify INTEGER NOT NULL DEFAULT 0,
  data_json TEXT NOT NULL DEFAULT '{}',
  at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS notices (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER,
  kind TEXT NOT NULL,
  title TEXT NOT NULL,
  body TEXT NOT NULL DEFAULT '',
  lead_id INTEGER,
  read INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS centre_keys (
  user_id INTEGER PRIMARY KEY,
  key TEXT NOT NULL,
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS sync_control (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  active INTEGER NOT NULL DEFAULT 0,
  pulling INTEGER NOT NULL DEFAULT 0
);
INSERT OR IGNORE INTO sync_control (id, active, pulling) VALUES (1, 0, 0);

CREATE TABLE IF NOT EXISTS sync_outbox (
  tbl TEXT NOT NULL,
  row_id INTEGER NOT NULL,
  ext TEXT,
  deleted INTEGER NOT NULL DEFAULT 0,
  at TEXT NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  next_try_at TEXT,
  last_error TEXT,
  author_id INTEGER,
  PRIMARY KEY (tbl, row_id)
);

CREATE TABLE IF NOT EXISTS sync_meta (
  tbl TEXT NOT NULL,
  row_id INTEGER NOT NULL,
  server_json TEXT NOT NULL DEFAULT '{}',
  PRIMARY KEY (tbl, row_id)
);

CREATE TABLE IF NOT EXISTS desk_cache (
  kind TEXT NOT NULL,
  key TEXT NOT NULL,
  data_json TEXT NOT NULL DEFAULT '{}',
  deleted INTEGER NOT NULL DEFAULT 0,
  seq INTEGER NOT NULL DEFAULT 0,
  applied INTEGER NOT NULL DEFAULT 0,
  tries INTEGER NOT NULL DEFAULT 0,
  failures INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (kind, key)
);

CREATE TABLE IF NOT EXISTS lead_threads (
  lead_id INTEGER PRIMARY KEY,
  thread_id INTEGER NOT NULL,
  contact_user_id INTEGER NOT NULL,
  last_message_id INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS recordings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  call_id INTEGER,
  server_id INTEGER,
  local_path TEXT,
  status TEXT NOT NULL DEFAULT 'local',
  duration_sec INTEGER NOT NULL DEFAULT 0,
  transcript TEXT,
  review_json TEXT,
  error TEXT,
  attempts INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
)SQL";

void apply_schema(Db& db) { db.exec_batch(SCHEMA_BATCH); }

void ensure_column(Db& db, const std::string& table, const std::string& column, const std::string& type) {
  const auto cols = table_columns(db, table);
  if (std::find(cols.begin(), cols.end(), column) != cols.end()) return;
  execute_sql(db, "ALTER TABLE " + table + " ADD COLUMN " + column + " " + type);
}

// The register's text search: an index of trigrams over the searched columns and the
// phone's digits, kept current by its own triggers. It is only an index: the search still
// tests each candidate with its own predicate, so the index may hold more than matches.
const char* const SEARCH_INDEX_TABLE =
    "CREATE VIRTUAL TABLE leads_fts USING fts5(full_name, student_name, email, tags, district, phone, "
    "tokenize = 'trigram', detail = none, columnsize = 0)";
const char* const SEARCH_INDEX_TRIGGERS =
    "CREATE TRIGGER IF NOT EXISTS leads_fts_insert AFTER INSERT ON leads BEGIN "
    "INSERT OR REPLACE INTO leads_fts (rowid, full_name, student_name, email, tags, district, phone) VALUES (NEW.id, "
    "NEW.full_name, NEW.student_name, NEW.email, NEW.tags_json, NEW.district, replace(replace(NEW.phone, '+', ''), "
    "' ', '')); END;"
    "CREATE TRIGGER IF NOT EXISTS leads_fts_delete AFTER DELETE ON leads BEGIN "
    "DELETE FROM leads_fts WHERE rowid = OLD.id; END;"
    "CREATE TRIGGER IF NOT EXISTS leads_fts_update AFTER UPDATE OF id, full_name, student_name, email, tags_json, "
    "district, phone ON leads BEGIN "
    "DELETE FROM leads_fts WHERE rowid = OLD.id; "
    "INSERT OR REPLACE INTO leads_fts (rowid, full_name, student_name, email, tags, district, phone) VALUES (NEW.id, "
    "NEW.full_name, NEW.student_name, NEW.email, NEW.tags_json, NEW.district, replace(replace(NEW.phone, '+', ''), "
    "' ', '')); END;";

void install_search_index(Db& db) {
  in_transaction(db, [&] {
    if (query_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'leads_fts'") == 0) {
      // A workspace from before the index: built once from the leads it holds.
      db.exec_batch(SEARCH_INDEX_TABLE);
      execute_sql(db,
                  "INSERT INTO leads_fts (rowid, full_name, student_name, email, tags, district, phone) SELECT id, "
                  "full_name, student_name, email, tags_json, district, replace(replace(phone, '+', ''), ' ', '') "
                  "FROM leads");
    }
    db.exec_batch(SEARCH_INDEX_TRIGGERS);
  });
}

namespace review_figures {

namespace {
std::string when_valid(const std::string& test, const std::string& then) {
  return "(CASE WHEN json_valid(ai_json)" + test + " THEN " + then + " END)";
}
}  // namespace

std::string reviewed() { return "(CASE WHEN ai_json IS NULL THEN 0 ELSE 1 END)"; }
std::string value(const std::string& path) { return when_valid("", "json_extract(ai_json, '" + path + "')"); }
std::string number(const std::string& path) {
  return when_valid(" AND json_type(ai_json, '" + path + "') IN ('integer', 'real')",
                    "json_extract(ai_json, '" + path + "')");
}
std::string text(const std::string& path) {
  return when_valid(" AND json_type(ai_json, '" + path + "') = 'text'", "json_extract(ai_json, '" + path + "')");
}
std::string is_true(const std::string& path) {
  return "(CASE WHEN json_valid(ai_json) AND json_type(ai_json, '" + path + "') = 'true' THEN 1 ELSE 0 END)";
}
std::string length(const std::string& path) { return when_valid("", "json_array_length(ai_json, '" + path + "')"); }
std::string whole_rubric() {
  return when_valid(" AND json_array_length(ai_json, '$.rubric') > " + std::to_string(kRubricEntries),
                    "json_extract(ai_json, '$.rubric')");
}
std::string steps_done() {
  return "(CASE WHEN json_valid(steps_done_json) THEN json_array_length(steps_done_json) END)";
}
std::string marks() {
  std::string cols = number("$.score");
  for (const char* fact : {"ask_done", "ask_total", "agent_words", "client_words"})
    cols += ", " + number(std::string("$.facts.") + fact);
  cols += ", " + is_true("$.facts.price_first") + ", " + length("$.rubric") + ", " + whole_rubric();
  for (int i = 0; i < kRubricEntries; ++i) {
    const std::string entry = "$.rubric[" + std::to_string(i) + "]";
    cols += ", " + text(entry + ".key") + ", " + number(entry + ".score");
  }
  return cols;
}

}  // namespace review_figures

namespace {

// The agents' figures read every finished or reviewed call of a person in a window: the
// columns they count and, from the review document, the score, the facts and the rubric's
// marks. The id follows the start so that equal starts keep the table's order.
std::string review_figures_index() {
  using namespace review_figures;
  const std::string cols = "user_id, started_at, id, outcome, duration_sec, steps_total, " + steps_done() + ", " +
                           reviewed() + ", " + value("$.score") + ", " + marks();
  return "CREATE INDEX IF NOT EXISTS calls_review_figures ON calls (" + cols + ");";
}

// Whether, when and how first each person touched each lead on each day (the instant's first
// ten characters): the agents' figures read this instead of every timeline entry, call and
// sent message of every lead. A day row's first and last touch answer whether a window holds
// one of its touches, except where a window starts and ends on that same day (see the
// figures). Kept by triggers on the three tables, so that every write keeps it exact.
struct TouchSource {
  const char* table;
  const char* at;       // the instant; a touch without a text instant is none
  const char* touch;    // whether a row is a touch, `{r}` standing for the row
  const char* contact;  // the instant when the touch is a contact, else NULL
  const char* changes;  // the columns whose update may move the row's touch
};

constexpr TouchSource kTouchSources[] = {
    // A timeline entry without a person is nobody's touch; any entry with one is, and the
    // contacts are its calls and messages.
    {"activities", "created_at", "{r}user_id IS NOT NULL",
     "CASE WHEN {r}kind IN ('call', 'sms', 'email', 'app') THEN {r}created_at END",
     "lead_id, user_id, created_at, kind"},
    {"calls", "started_at", "{r}user_id IS NOT NULL", "{r}started_at", "lead_id, user_id, started_at"},
    {"messages", "created_at", "{r}direction = 'out' AND {r}user_id IS NOT NULL", "{r}created_at",
     "lead_id, user_id, created_at, direction"},
};

std::string with_row(std::string text, const std::string& row) {
  for (size_t pos; (pos = text.find("{r}")) != std::string::npos;) text.replace(pos, 3, row);
  return text;
}

// A row of `s`, named `row` ("" for the table's own columns in a scan), that is a touch.
std::string touch_test(const TouchSource& s, const std::string& row) {
  return "(" + row + "lead_id IS NOT NULL AND " + with_row(s.touch, row) + " AND typeof(" + row + s.at + ") = 'text')";
}

std::string day_of(const std::string& at) { return "substr(" + at + ", 1, 10)"; }

// Every touch of the three tables as (at, contact), after the columns `leading`, with the
// condition `also` gives for each table.
template <typename Also>
std::string touch_rows(const std::string& leading, Also also) {
  std::string rows;
  for (const TouchSource& s : kTouchSources)
    rows += std::string(rows.empty() ? "" : " UNION ALL ") + "SELECT " + leading + s.at + " AS at, " +
            with_row(s.contact, "") + " AS contact FROM " + s.table + " WHERE " + touch_test(s, "") + also(s);
  return rows;
}

// The day row of the touch `row` of `s` made again from what the three tables now hold: after
// a touch was deleted or moved. The person's column is kept out of the index choice (a
// person's later touches can be most of a table), so each table is read by lead and instant.
std::string refresh_touch_day(const TouchSource& s, const std::string& row) {
  const std::string lead = row + "lead_id", user = row + "user_id", day = day_of(row + s.at), test = touch_test(s, row);
  const std::string rows = touch_rows("", [&](const TouchSource& from) {
    return " AND lead_id = " + lead + " AND +user_id = " + user + " AND " + from.at + " >= " + day + " AND " +
           day_of(from.at) + " = " + day + " AND " + test;
  });
  return "DELETE FROM touch_days WHERE lead_id = " + lead + " AND user_id = " + user + " AND day = " + day + " AND " +
         test + "; INSERT INTO touch_days (lead_id, user_id, day, first_at, last_at, first_contact) SELECT " + lead +
         ", " + user + ", " + day + ", MIN(at), MAX(at), MIN(contact) FROM (" + rows + ") HAVING COUNT(*) > 0;";
}

// The touch `row` of `s` added to its day row.
std::string add_touch_day(const TouchSource& s, const std::string& row) {
  const std::string at = row + s.at;
  return "INSERT INTO touch_days (lead_id, user_id, day, first_at, last_at, first_contact) SELECT " + row +
         "lead_id, " + row + "user_id, " + day_of(at) + ", " + at + ", " + at + ", " + with_row(s.contact, row) +
         " WHERE " + touch_test(s, row) +
         " ON CONFLICT (user_id, lead_id, day) DO UPDATE SET first_at = min(first_at, excluded.first_at), last_at = "
         "max(last_at, excluded.last_at), first_contact = coalesce(min(first_contact, excluded.first_contact), "
         "first_contact, excluded.first_contact);";
}

// Whether any of the listed columns ("a, b") took another value in an update.
std::string any_changed(std::string_view columns) {
  std::string out;
  for (size_t at = 0; at < columns.size();) {
    const size_t comma = std::min(columns.find(", ", at), columns.size());
    const std::string column(columns.substr(at, comma - at));
    out += std::string(out.empty() ? "" : " OR ") + "OLD." + column + " IS NOT NEW." + column;
    at = comma + 2;
  }
  return out;
}

std::string touch_day_triggers() {
  std::string sql;
  for (const TouchSource& s : kTouchSources) {
    const std::string t = s.table;
    sql += "CREATE TRIGGER IF NOT EXISTS " + t + "_touch_insert AFTER INSERT ON " + t + " WHEN " +
           touch_test(s, "NEW.") + " BEGIN " + add_touch_day(s, "NEW.") + " END;";
    // Once its day row is gone (the lead's rows or the table being emptied), a deleted touch
    // changes nothing.
    sql += "CREATE TRIGGER IF NOT EXISTS " + t + "_touch_delete AFTER DELETE ON " + t + " WHEN " +
           touch_test(s, "OLD.") + " AND EXISTS (SELECT 1 FROM touch_days WHERE lead_id = OLD.lead_id AND user_id = " +
           "OLD.user_id AND day = " + day_of(std::string("OLD.") + s.at) + ") BEGIN " + refresh_touch_day(s, "OLD.") +
           " END;";
    // Only when one of those columns took another value: a row written again whole (as a pull
    // from the centre writes it) moves no touch. The trigger's earlier name fired on each.
    sql += "DROP TRIGGER IF EXISTS " + t + "_touch_update;";
    sql += "CREATE TRIGGER IF NOT EXISTS " + t + "_touch_moved AFTER UPDATE OF " + s.changes + " ON " + t + " WHEN " +
           any_changed(s.changes) + " BEGIN " + refresh_touch_day(s, "OLD.") + " " + add_touch_day(s, "NEW.") + " END;";
  }
  return sql;
}

void install_touch_days(Db& db) {
  in_transaction(db, [&] {
    if (query_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'touch_days'") == 0) {
      // A workspace from before the table: filled once from the rows it holds.
      db.exec_batch(
          "CREATE TABLE touch_days (lead_id INTEGER NOT NULL, user_id INTEGER NOT NULL, day TEXT NOT NULL, "
          "first_at TEXT NOT NULL, last_at TEXT NOT NULL, first_contact TEXT, PRIMARY KEY (user_id, lead_id, day)) "
          "WITHOUT ROWID");
      const std::string rows = touch_rows("lead_id, user_id, ", [](const TouchSource&) { return std::string(); });
      execute_sql(db,
                  "INSERT INTO touch_days (lead_id, user_id, day, first_at, last_at, first_contact) SELECT lead_id, "
                  "user_id, " +
                      day_of("at") + ", MIN(at), MAX(at), MIN(contact) FROM (" + rows +
                      ") GROUP BY lead_id, user_id, " + day_of("at"));
    }
    db.exec_batch(touch_day_triggers());
    // The indexes the figures walked before, once the table is filled (they make the fill quick).
    db.exec_batch(
        "DROP INDEX IF EXISTS activities_owner_touch; DROP INDEX IF EXISTS calls_lead_user; "
        "DROP INDEX IF EXISTS messages_owner_touch;");
  });
}

// The page cache and the indexes that came after the first schema, each with the reads it
// serves; every statement may run again on a workspace that has it.
const char* const UPGRADE_INDEXES =
    // Enough page cache for a large centre's leads, so a scan of the register stays in memory.
    "PRAGMA cache_size = -65536;"
    "CREATE INDEX IF NOT EXISTS leads_external ON leads (external_id);"
    "CREATE INDEX IF NOT EXISTS users_external ON users (external_id);"
    "CREATE INDEX IF NOT EXISTS tasks_external ON tasks (external_id);"
    "CREATE INDEX IF NOT EXISTS activities_external ON activities (external_id);"
    "CREATE INDEX IF NOT EXISTS calls_external ON calls (external_id);"
    "CREATE INDEX IF NOT EXISTS messages_external ON messages (external_id);"
    // The leads register on a large centre: its filters (each with the stage, which every
    // count joins) and the orders the screens ask for, so that a page reads only its rows.
    "CREATE INDEX IF NOT EXISTS leads_created ON leads (created_at, id, stage_id);"
    "CREATE INDEX IF NOT EXISTS leads_updated ON leads (updated_at);"
    "CREATE INDEX IF NOT EXISTS leads_score ON leads (score);"
    "CREATE INDEX IF NOT EXISTS leads_value ON leads (value);"
    "CREATE INDEX IF NOT EXISTS leads_name ON leads (full_name COLLATE NOCASE, id DESC);"
    "CREATE INDEX IF NOT EXISTS leads_last_contact ON leads ((last_contact_at IS NULL), last_contact_at, id DESC);"
    "CREATE INDEX IF NOT EXISTS leads_last_contact_desc ON leads ((last_contact_at IS NULL) DESC, last_contact_at, "
    "id);"
    "CREATE INDEX IF NOT EXISTS leads_next_action ON leads ((next_action_at IS NULL), next_action_at, id DESC);"
    "CREATE INDEX IF NOT EXISTS leads_next_action_desc ON leads ((next_action_at IS NULL) DESC, next_action_at, id);"
    "CREATE INDEX IF NOT EXISTS leads_owner_stage ON leads (owner_id, stage_id);"
    // The sources' figures of a window of dates, summed per source and stage from the index, and
    // every read of leads by source (and stage). It begins with the columns of leads_source,
    // which it replaced: one index fewer to write with every new or moved lead.
    "DROP INDEX IF EXISTS leads_source;"
    "CREATE INDEX IF NOT EXISTS leads_source_window ON leads (source_id, stage_id, id, created_at);"
    "CREATE INDEX IF NOT EXISTS leads_course ON leads (course_id, stage_id);"
    // A temperature's leads by stage, each group in lead order with what the hot leads' reads
    // test: a rescoring that moves a lead writes it beside the leads scored in the same step.
    "DROP INDEX IF EXISTS leads_temperature;"
    "CREATE INDEX IF NOT EXISTS leads_temperature_by_lead ON leads (temperature, stage_id, id, owner_id, "
    "do_not_contact, last_contact_at, created_at);"
    "CREATE INDEX IF NOT EXISTS leads_silent ON leads (COALESCE(last_contact_at, created_at), stage_id);"
    // The searched texts: a search reads this instead of whole lead rows.
    "CREATE INDEX IF NOT EXISTS leads_search ON leads (full_name, student_name, email, tags_json, district, phone, "
    "stage_id);"
    // The duplicate key of a phone, so that duplicates and imports do not scan every lead.
    "CREATE INDEX IF NOT EXISTS leads_phone_key ON leads (substr(replace(replace(replace(replace(replace(phone, "
    "'+', ''), ' ', ''), '-', ''), '(', ''), ')', ''), -9));"
    // A lead's open follow-ups: its next action and the register's open_tasks.
    "CREATE INDEX IF NOT EXISTS tasks_lead ON tasks (lead_id, done_at, due_at);"
    // The event feed's badges count unread replies and open follow-ups every two seconds.
    "CREATE INDEX IF NOT EXISTS messages_unread ON messages (lead_id) WHERE direction = 'in' AND seen = 0;"
    "CREATE INDEX IF NOT EXISTS tasks_open_due ON tasks (done_at, due_at);"
    // The leadership overview reads every lead, stage move, finished call and sent message:
    // narrow copies of those rows, and each lead's first touch by one seek per kind.
    "CREATE INDEX IF NOT EXISTS leads_report ON leads (stage_id, created_at, value, owner_id, source_id, course_id, "
    "stage_changed_at, lost_reason);"
    // The day report's leads enrolled this month: a won stage's leads by when they moved there,
    // so that the count reads the month's entries, not every lead ever enrolled.
    "CREATE INDEX IF NOT EXISTS leads_stage_changed ON leads (stage_id, stage_changed_at);"
    "CREATE INDEX IF NOT EXISTS activities_stage_moves ON activities (created_at, id, lead_id, kind, meta_json) "
    "WHERE kind = 'stage';"
    "CREATE INDEX IF NOT EXISTS activities_first_line ON activities (lead_id, created_at, user_id, direction, kind) "
    "WHERE user_id IS NOT NULL AND direction = 'out' AND kind IN ('call', 'sms', 'email', 'app');"
    "CREATE INDEX IF NOT EXISTS calls_finished ON calls (started_at, direction, user_id, outcome, lead_id, "
    "duration_sec) WHERE outcome IS NOT NULL;"
    "CREATE INDEX IF NOT EXISTS calls_first_touch ON calls (lead_id, started_at, direction, outcome) WHERE "
    "direction = 'out' AND outcome IS NOT NULL;"
    "CREATE INDEX IF NOT EXISTS messages_sent ON messages (sent_at, created_at, lead_id, direction, status) WHERE "
    "direction = 'out' AND status NOT IN ('queued', 'failed');"
    "CREATE INDEX IF NOT EXISTS messages_first_touch ON messages (lead_id, sent_at, created_at, direction, user_id, "
    "automation_id, campaign_id, status) WHERE direction = 'out' AND user_id IS NOT NULL AND automation_id IS NULL "
    "AND campaign_id IS NULL AND status NOT IN ('queued', 'failed');"
    // The day report's latest timeline entries of the whole desk, and its waiting families
    // found from the newest messages down.
    "CREATE INDEX IF NOT EXISTS activities_created ON activities (created_at);"
    "CREATE INDEX IF NOT EXISTS messages_created ON messages (created_at, lead_id);"
    // The engine pass every second: scheduled campaigns that have come due, and the first open stage.
    "CREATE INDEX IF NOT EXISTS campaigns_due ON campaigns (status, scheduled_at);"
    "CREATE INDEX IF NOT EXISTS stages_kind ON stages (kind, position);"
    // The daily rescoring's walk of each lead's finished calls reads calls_queue_last (below).
    "DROP INDEX IF EXISTS calls_lead_outcome;"
    // The first form of calls_unreviewed_answered (below), with an IN list.
    "DROP INDEX IF EXISTS calls_unreviewed;"
    // The enabled automations every lead event and timed scan reads; an automation's runs for
    // one lead: the timed scan's guards and the step a message finishes.
    "CREATE INDEX IF NOT EXISTS automations_enabled ON automations (enabled);"
    // The timed scan walks leads from the highest score down and stops at its cap; the columns
    // it tests first come with the walk, so the won leads at the top cost no row reads.
    "CREATE INDEX IF NOT EXISTS leads_scan_rank ON leads (score DESC, id, stage_id, do_not_contact, "
    "last_contact_at);"
    "CREATE INDEX IF NOT EXISTS automation_runs_lead ON automation_runs (automation_id, lead_id, started_at);"
    // Every column a campaign's audience reads or filters on but the tags, by stage: a preview
    // as a person edits the segment counts every lead from this, not from the lead rows. In
    // lead order within the stage, so a new score or temperature leaves the entry in its place.
    "DROP INDEX IF EXISTS leads_audience;"
    "CREATE INDEX IF NOT EXISTS leads_audience_by_lead ON leads (stage_id, id, score, do_not_contact, "
    "app_installed, consent_sms, consent_email, phone, email, temperature, source_id, course_id, owner_id, "
    "last_contact_at);"
    // The agents' figures: each person's sent messages in a window, and an owner's new leads.
    "CREATE INDEX IF NOT EXISTS messages_user_sent ON messages (user_id, created_at) WHERE direction = 'out';"
    "CREATE INDEX IF NOT EXISTS leads_owner_created ON leads (owner_id, created_at);"
    // The walks of each lead's touches that touch_days replaced (below).
    "DROP INDEX IF EXISTS activities_lead_user;"
    "DROP INDEX IF EXISTS messages_lead_user_out;"
    // The staff report's count of the period's sent messages, from the index alone.
    "CREATE INDEX IF NOT EXISTS messages_out_created ON messages (created_at, direction) WHERE direction = 'out';"
    // The call queue, built on every poll of the event feed, reads these instead of rows.
    // The leads that may be called, by stage: new leads by their age, the open stages'
    // leads for their last call and silence (do_not_contact is listed so that the index
    // covers the queries that test it). The hot ones come from leads_temperature_by_lead,
    // so that the daily rescoring does not rewrite this one.
    "DROP INDEX IF EXISTS leads_queue;"
    "CREATE INDEX IF NOT EXISTS leads_call_queue ON leads (stage_id, created_at, owner_id, last_contact_at, "
    "do_not_contact) WHERE do_not_contact = 0;"
    // Each lead's finished calls in the order of the latest one (time, then id).
    "CREATE INDEX IF NOT EXISTS calls_queue_last ON calls (lead_id, started_at, id, outcome, direction) WHERE "
    "outcome IS NOT NULL;"
    // Open tasks by due time, in the order tasks_open_due reads them (time, then id).
    "CREATE INDEX IF NOT EXISTS tasks_queue ON tasks (done_at, due_at, id, kind, lead_id, assignee_id, created_at) "
    "WHERE done_at IS NULL;";

}  // namespace

void upgrade_schema(Db& db) {
  for (const std::string& table : tables_where(&TableInfo::centre)) ensure_column(db, table, "external_id", "TEXT");
  ensure_column(db, "leads", "student_id", "INTEGER");
  ensure_column(db, "leads", "server_version", "INTEGER");
  ensure_column(db, "leads", "history_synced_at", "TEXT");
  ensure_column(db, "leads", "app_contact_id", "INTEGER");
  ensure_column(db, "calls", "server_transcript", "TEXT");
  ensure_column(db, "desk_cache", "tries", "INTEGER NOT NULL DEFAULT 0");
  ensure_column(db, "desk_cache", "failures", "INTEGER NOT NULL DEFAULT 0");
  ensure_column(db, "sync_outbox", "author_id", "INTEGER");
  db.exec_batch(UPGRADE_INDEXES);
  // Answered calls still without a review: every start asks whether there is one.
  db.exec_batch(std::string("CREATE INDEX IF NOT EXISTS calls_unreviewed_answered ON calls (id) WHERE ") +
                kUnreviewedCall + ";");
  db.exec_batch(review_figures_index());
  install_search_index(db);
  install_touch_days(db);
  if (get_setting(db, "workspace_mode")) return;
  if (query_int(db, "SELECT COUNT(*) FROM users") > 0) put_setting(db, "workspace_mode", "sample");
}

}  // namespace crm
