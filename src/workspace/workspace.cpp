#include "workspace/workspace.h"

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <thread>

#include "centre/authorised.h"
#include "centre/sign_in.h"
#include "centre/workspace_state.h"
#include "db/clock.h"
#include "db/lead_view.h"
#include "db/ops.h"
#include "db/records.h"
#include "db/session.h"
#include "db/settings.h"
#include "db/tables.h"
#include "db/text.h"
#include "mentra/coach.h"
#include "mentra/mentra.h"
#include "seed/seed.h"
#include "sync/principal.h"
#include "sync/pull/pull.h"
#include "sync/push/push.h"
#include "sync/recordings/recordings.h"
#include "sync/sync.h"

namespace crm {

namespace {

const char* const kVersion = "0.2.2";
const char* const kNotRight = "The username or password is not right.";

// A member that is a non-empty JSON text, taken as it is (a password keeps its blanks).
std::optional<std::string> non_empty_text(const json& args, const char* key) {
  auto text = text_member(args, key);
  return text && !text->empty() ? text : std::nullopt;
}

// The signed-in user's id, or "unauthorized".
int64_t require_session(App& app, const std::optional<std::string>& token) {
  std::lock_guard<std::mutex> lock(app.db_mutex);
  OpContext ctx = session_user(app.db, app, token);
  return require_user_id(ctx);
}

void require_leadership(App& app, const std::optional<std::string>& token) {
  std::lock_guard<std::mutex> lock(app.db_mutex);
  OpContext ctx = session_user(app.db, app, token);
  require_admin(ctx);
}

void record_data_reset(Db& db) {
  emit_event(db, "data.reset", "", "", std::nullopt, std::nullopt, false, json::object());
}

void report_sync_failure(const char* prefix, const std::optional<std::string>& failure) {
  if (failure) std::cerr << prefix << *failure << std::endl;
}

std::string already_linked_text(App& app) {
  const std::optional<CentreAddress> address = linked_centre(app);
  return "This device is already linked to " + (address ? centre_label(*address) : std::string()) +
         ". Leadership can unlink it in Settings first.";
}

json workspace_status_op(App& app, const json& args) {
  const json lang = args.is_object() && args.contains("lang") ? args["lang"] : json(nullptr);
  if (lang.is_string()) {
    const std::string code = lang.get<std::string>();
    if (code == "uz" || code == "ru" || code == "en") {
      set_accept_language(code);
      std::lock_guard<std::mutex> lock(app.db_mutex);
      const auto stored = get_setting(app.db, "ui_language");
      if (!stored || !stored->is_string() || stored->get<std::string>() != code)
        in_transaction(app.db, [&] { put_setting(app.db, "ui_language", code); });
    }
  }
  return workspace_status(app);
}

// Signs in at the centre, then empties the device and makes it the centre's in one
// transaction: a failure on the way leaves the device as it was.
json link_centre(App& app, const json& args) {
  const std::string mode = current_workspace_mode(app);
  if (mode == "centre") throw invalid_error(already_linked_text(app));

  CentreAddress address = normalise_centre_address(required_text(args, "url"));
  const std::string username = required_text(args, "username");
  const std::optional<std::string> password = non_empty_text(args, "password");
  if (!password) throw invalid_error("Write your password.");
  const std::optional<std::string> new_password = non_empty_text(args, "new_password");

  const CentrePrincipal principal = centre_sign_in(address, username, *password, new_password);
  const std::string opens = principal.password_changed && new_password ? *new_password : *password;
  address.slug = text_or_empty(principal.centre, "slug");
  address.name = text_or_empty(principal.centre, "name");
  address.timezone = text_or_empty(principal.centre, "timezone");

  CentreUser made;
  std::vector<std::string> removed_files;
  CentreSignInWrites writes;
  try {
    writes = prepare_centre_user(app, principal, opens);
    std::lock_guard<std::mutex> lock(app.db_mutex);
    // Another link that finished meanwhile wins; this one changes nothing.
    if (current_workspace_mode(app) == "centre") throw invalid_error(already_linked_text(app));
    in_transaction(app.db, [&] {
      execute_sql(app.db, "UPDATE sync_control SET active = 0, pulling = 0 WHERE id = 1");
      removed_files = reset_workspace_data(app.db);
      put_setting(app.db, "workspace_mode", "centre");
      put_setting(app.db, "centre", address.to_json());
      put_setting(app.db, "is_demo", false);
      put_setting(app.db, "demo_activity", false);
      execute_sql(app.db, "UPDATE sync_control SET active = 1 WHERE id = 1");
      record_data_reset(app.db);
      made = upsert_centre_user(app.db, principal, writes);
    });
  } catch (...) {
    // Nothing here holds the key the centre just handed out.
    centre_sign_out(address, principal.key);
    throw;
  }
  remove_recording_files(app, removed_files);
  // The emptied centre_keys took its rows; the service's copies of those keys go too.
  forget_vaulted_keys(app);

  update_sync_status([&](SyncStatus& s) {
    s = SyncStatus{};
    s.state = "syncing";
    s.last_desk_check = sync_clock();
    s.desk = principal.desk;
  });
  set_centre_address(app, std::nullopt);
  set_centre_address(app, address.to_json());
  set_workspace_mode(app, "centre");
  adopt_centre_user(app, principal, writes, made.id);

  if (auto failure = sync_cycle(app)) std::cerr << "[crm] first sync: " << *failure << std::endl;
  if (made.user.value("role", "") == "admin" && made.user["id"].is_number_integer())
    if (auto failure = seed_library(app, made.user["id"].get<int64_t>()))
      std::cerr << "[crm] library: " << failure->debug() << std::endl;
  sync_requested = true;
  return {{"user", made.user}, {"token", made.token}, {"status", workspace_status(app)}};
}

json start_sample(App& app) {
  const std::string mode = current_workspace_mode(app);
  if (mode == "sample") return workspace_status(app);
  if (mode == "centre")
    throw invalid_error("This device works with your centre. Leadership can unlink it in Settings first.");
  {
    std::lock_guard<std::mutex> lock(app.db_mutex);
    // A second start that waited for the lock finds the sample already built.
    if (current_workspace_mode(app) == "centre")
      throw invalid_error("This device works with your centre. Leadership can unlink it in Settings first.");
    if (current_workspace_mode(app) != "sample") {
      // One transaction: a failed build leaves the device as it was.
      std::vector<std::string> removed_files;
      in_transaction(app.db, [&] {
        execute_sql(app.db, "UPDATE sync_control SET active = 0, pulling = 0 WHERE id = 1");
        removed_files = reset_workspace_data(app.db);
        seed_sample(app.db);
        put_setting(app.db, "workspace_mode", "sample");
        daily_rescore(app.db);
        record_data_reset(app.db);
      });
      remove_recording_files(app, removed_files);
      set_centre_address(app, std::nullopt);
      set_workspace_mode(app, "sample");
    }
  }
  return workspace_status(app);
}

json sync_now(App& app) {
  if (current_workspace_mode(app) != "centre") return workspace_status(app);
  update_sync_status([](SyncStatus& s) { s.last_desk_check.reset(); });
  if (sync_cycle_lock.try_lock()) {
    sync_cycle_lock.unlock();
    report_sync_failure("[crm] sync: ", sync_cycle(app));
  } else {
    // A cycle is running: the answer comes once it has ended.
    sync_requested = true;
    std::lock_guard<std::mutex> wait(sync_cycle_lock);
  }
  return workspace_status(app);
}

// Back to a new, empty device in one transaction; the keys are signed out at the centre
// once the device no longer holds them.
json unlink(App& app) {
  const std::optional<CentreAddress> address = linked_centre(app);
  if (address) {
    if (auto failure = push_outbox(app)) std::cerr << "[crm] sync: " << failure->debug() << std::endl;
  }
  const std::vector<std::pair<int64_t, std::string>> keys = copy_centre_keys(app);
  bool on_disk = true;
  {
    std::lock_guard<std::mutex> lock(app.db_mutex);
    std::vector<std::string> removed_files;
    in_transaction(app.db, [&] {
      execute_sql(app.db, "UPDATE sync_control SET active = 0, pulling = 0 WHERE id = 1");
      removed_files = reset_workspace_data(app.db);
      record_data_reset(app.db);
    });
    // The centre hears that the keys are done with only once the device stays unlinked.
    try {
      make_durable(app.db);
    } catch (const std::exception& e) {
      std::cerr << "[crm] unlink: " << e.what() << std::endl;
      on_disk = false;
    }
    remove_recording_files(app, removed_files);
  }
  forget_vaulted_keys(app);
  set_centre_address(app, std::nullopt);
  set_workspace_mode(app, "new");
  if (address && on_disk)
    for (const auto& held : keys) centre_sign_out(*address, held.second);
  reset_sync_status();
  return workspace_status(app);
}

bool is_signed_in_at_centre(App& app, std::optional<int64_t> user_id) {
  return user_id && read_centre_key(app, *user_id).has_value();
}

// While the centre gives no answer, a person whose centre key is still held signs in
// against the password that last opened their account here.
json sign_in_offline(App& app, const std::string& username, const std::string& password, const ApiError& offline) {
  std::optional<json> row;
  {
    std::lock_guard<std::mutex> lock(app.db_mutex);
    row = query_optional_row(app.db,
                             "SELECT * FROM users WHERE lower(username) = lower(?1) AND active = 1 AND external_id IS "
                             "NOT NULL",
                             {username});
    if (!row || !is_signed_in_at_centre(app, as_whole((*row)["id"]))) throw offline;
  }
  const int64_t id = *as_whole((*row)["id"]);
  const std::string hash = text_or_empty(*row, "password_hash");
  // Checked outside the lock: the hash is slow by design.
  if (!verify_password(password, hash)) throw offline;
  const std::string token = new_uuid_v4();
  std::lock_guard<std::mutex> lock(app.db_mutex);
  return in_transaction(app.db, [&] {
    // The account must be as it was checked, and the key still held.
    auto now_row = query_optional_row(app.db, "SELECT * FROM users WHERE id = ?1 AND active = 1 AND password_hash = ?2",
                                      {id, hash});
    if (!now_row || !is_signed_in_at_centre(app, id)) throw offline;
    execute_sql(app.db, "INSERT INTO sessions (token, user_id, created_at) VALUES (?1, ?2, ?3)",
                {token_digest(token), id, now_iso()});
    return json{{"user", strip_password_hash(std::move(*now_row))}, {"token", token}};
  });
}

json centre_login(App& app, const json& args) {
  const std::string username = arg_text(args, "username").value_or("");
  const std::optional<std::string> password = non_empty_text(args, "password");
  if (!password || username.empty()) throw invalid_error(kNotRight);
  const std::optional<CentreAddress> address = linked_centre(app);
  if (!address) throw invalid_error("This device is not linked to a centre.");
  const std::optional<std::string> new_password = non_empty_text(args, "new_password");

  CentrePrincipal principal;
  try {
    principal = centre_sign_in(*address, username, *password, new_password);
  } catch (const ApiError& e) {
    if (e.text().rfind("offline:", 0) == 0) return sign_in_offline(app, username, *password, e);
    throw;
  }
  const std::string their_slug = text_or_empty(principal.centre, "slug");
  if (!address->slug.empty() && !their_slug.empty() && address->slug != their_slug) {
    centre_sign_out(*address, principal.key);
    throw invalid_error("This account belongs to another centre.");
  }
  const std::string opens = principal.password_changed && new_password ? *new_password : *password;
  try {
    const CentreUser made = apply_centre_principal(app, principal, opens);
    return {{"user", made.user}, {"token", made.token}};
  } catch (...) {
    centre_sign_out(*address, principal.key);
    throw;
  }
}

json centre_logout(App& app, const std::optional<std::string>& token) {
  int64_t id = 0;
  try {
    id = require_session(app, token);
  } catch (const ApiError& e) {
    if (e.text() == unauthorized().text()) return nullptr;
    throw;
  }
  const std::optional<std::string> key = take_centre_key(app, id);
  if (const auto address = linked_centre(app); address && key) centre_sign_out(*address, *key);
  std::lock_guard<std::mutex> lock(app.db_mutex);
  in_transaction(app.db, [&] {
    execute_sql(app.db, "DELETE FROM sessions WHERE user_id = ?1", {id});
    execute_sql(app.db, "DELETE FROM centre_keys WHERE user_id = ?1", {id});
  });
  forget_vaulted_key(app, id);
  return nullptr;
}

// "invalid: The stages are not here yet." shows as its message; a text without a code as it is.
std::string without_code(const std::string& text) {
  const size_t cut = text.find(": ");
  if (cut == std::string::npos || cut == 0) return text;
  for (size_t i = 0; i < cut; ++i)
    if (!((text[i] >= 'a' && text[i] <= 'z') || text[i] == '_')) return text;
  return text.substr(cut + 2);
}

}  // namespace

json workspace_status(App& app) {
  const std::string mode = current_workspace_mode(app);
  const bool centre_mode = mode == "centre";
  int64_t pending = 0;
  std::optional<std::string> retry_error;
  json features = default_centre_features();
  if (centre_mode) {
    std::lock_guard<std::mutex> lock(app.db_mutex);
    // A call still in progress is not ready to go.
    pending = query_int(app.db,
                        "SELECT COUNT(*) FROM sync_outbox o WHERE NOT (o.tbl = 'calls' AND EXISTS (SELECT 1 FROM calls "
                        "c WHERE c.id = o.row_id AND c.ended_at IS NULL))");
    // Changes the centre could not take yet wait for another try: the latest failure's text.
    retry_error = query_text(app.db,
                             "SELECT last_error FROM sync_outbox WHERE attempts > 0 AND last_error IS NOT NULL AND "
                             "last_error <> '' ORDER BY next_try_at DESC LIMIT 1");
    if (auto stored = get_setting(app.db, "centre_features"); stored && stored->is_object()) features = *stored;
  }
  const std::optional<json> address = current_centre_address(app);
  json centre = nullptr;
  if (centre_mode && address) {
    const std::string slug = text_or_empty(*address, "slug");
    std::string name = text_or_empty(*address, "name");
    if (name.empty()) name = slug.empty() ? text_or_empty(*address, "host") : words_from_slug(slug);
    std::string timezone = text_or_empty(*address, "timezone");
    if (timezone.empty()) timezone = "Asia/Tashkent";
    centre = {{"url", text_or_empty(*address, "origin")}, {"slug", slug}, {"name", name}, {"timezone", timezone}};
  }
  json sync = {{"state", "off"}, {"last_at", nullptr}, {"pending", 0}, {"error", nullptr}};
  if (centre_mode) {
    const SyncStatus s = sync_status();
    // A cycle that ended well while changes wait after a refusal to retry is no success.
    const bool retrying = s.state == "idle" && retry_error;
    const std::string message = retrying ? without_code(*retry_error) : s.message;
    sync = {{"state", retrying ? std::string("error") : s.state},
            {"last_at", s.last_at ? json(*s.last_at) : json(nullptr)},
            {"pending", pending},
            {"error", message.empty() ? json(nullptr) : json(message)}};
  }
  return {{"mode", mode}, {"centre", centre},    {"features", features},
          {"sync", sync}, {"version", kVersion}, {"keys_stored", keys_stored(app)}};
}

std::vector<std::string> reset_workspace_data(Db& db) {
  std::vector<std::string> files;
  for (const json& row : query_rows(db, "SELECT local_path FROM recordings WHERE local_path IS NOT NULL"))
    if (row["local_path"].is_string()) files.push_back(row["local_path"].get<std::string>());
  empty_tables(db, &TableInfo::workspace);
  execute_sql(db, "DELETE FROM settings WHERE key NOT IN ('ui_language')");
  // Coach texts about the removed people would be laid over the next workspace's.
  empty_text_cache(db);
  return files;
}

void remove_recording_files(const App& app, const std::vector<std::string>& files) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path folder = fs::weakly_canonical(recordings_folder(app), ec);
  if (folder.empty()) return;
  for (const std::string& file : files) {
    const fs::path real = fs::weakly_canonical(file, ec);
    const fs::path rel = real.lexically_relative(folder);
    if (real.empty() || rel.empty() || *rel.begin() == "..") continue;
    fs::remove(real, ec);
  }
}

namespace {

// Who may run an operation that works without the database lock (it calls the centre or
// builds a workspace); the lock is taken only for this check.
enum class Access {
  Anyone,
  Session,
  Leadership,
  // A device that holds the sample is emptied only by its leadership (a new one has nobody
  // to ask; a linked one is refused by the operation itself, before any sign-in question).
  LeadershipOnSample,
};

struct UnlockedOp {
  Access access;
  std::function<json(App&, const json&, const std::optional<std::string>&)> handler;
};

const std::map<std::string, UnlockedOp>& unlocked_ops() {
  using Token = const std::optional<std::string>&;
  static const std::map<std::string, UnlockedOp> table = {
      {"workspace.status",
       {Access::Anyone, [](App& app, const json& args, Token) { return workspace_status_op(app, args); }}},
      {"workspace.link_centre",
       {Access::LeadershipOnSample, [](App& app, const json& args, Token) { return link_centre(app, args); }}},
      {"workspace.start_sample", {Access::Anyone, [](App& app, const json&, Token) { return start_sample(app); }}},
      {"workspace.sync_now", {Access::Session, [](App& app, const json&, Token) { return sync_now(app); }}},
      {"workspace.unlink", {Access::Leadership, [](App& app, const json&, Token) { return unlink(app); }}},
      {"recordings.list",
       {Access::Session, [](App& app, const json& args, Token) { return list_recordings(app, args); }}},
      {"recordings.upload",
       {Access::Session, [](App& app, const json& args, Token) { return upload_recording(app, args); }}},
      {"recordings.upload_data",
       {Access::Session, [](App& app, const json& args, Token) { return upload_recording_data(app, args); }}},
      {"auth.login", {Access::Anyone, [](App& app, const json& args, Token) { return centre_login(app, args); }}},
      // Signing out of an ended session answers null, so it checks the session itself.
      {"auth.logout", {Access::Anyone, [](App& app, const json&, Token token) { return centre_logout(app, token); }}},
  };
  return table;
}

void check_access(App& app, Access access, const std::optional<std::string>& token) {
  switch (access) {
    case Access::Anyone:
      return;
    case Access::Session:
      require_session(app, token);
      return;
    case Access::LeadershipOnSample:
      if (current_workspace_mode(app) != "sample") return;
      [[fallthrough]];
    case Access::Leadership:
      require_leadership(app, token);
      return;
  }
}

}  // namespace

json workspace_op(App& app, const std::string& op, const json& args, const std::optional<std::string>& token) {
  const auto& table = unlocked_ops();
  const auto it = table.find(op);
  if (it == table.end()) throw unknown_operation(op);
  check_access(app, it->second.access, token);
  return it->second.handler(app, args, token);
}

namespace {

// An operation of the desk that goes to the centre instead while the device is linked to one.
BeforeHandler at_centre_when_linked(const char* op) {
  return [op](App& app, const json& args, const Token& token) -> std::optional<json> {
    if (current_workspace_mode(app) != "centre") return std::nullopt;
    return workspace_op(app, op, args, token);
  };
}

WaitHandler waits_as(json (*dispatch)(App&, const std::string&, const json&, const Token&), const char* op) {
  return [dispatch, op](App& app, const json& args, const Token& token) { return dispatch(app, op, args, token); };
}

}  // namespace

const OpTable& workspace_operations() {
  static const OpTable table = [] {
    OpTable t;
    for (const auto& [name, unlocked] : unlocked_ops())
      if (!name.starts_with("auth.")) t[name] = {.run = OpRun::waits, .waits = waits_as(workspace_op, name.c_str())};
    for (const char* op : {"centre.status", "centre.connect", "centre.disconnect", "centre.import_leads"})
      t[op] = {.run = OpRun::waits, .waits = waits_as(centre_op, op)};
    // Names these families do not know are unknown before any sign-in question.
    t["workspace.*"] = {.run = OpRun::reads, .open = true};
    t["recordings.*"] = {.run = OpRun::reads, .open = true};
    // Steps this layer adds to operations of the desk.
    t["auth.login"] = {.before = at_centre_when_linked("auth.login")};
    t["auth.logout"] = {.before = at_centre_when_linked("auth.logout")};
    t["leads.get"] = {.before = [](App& app, const json& args, const Token& token) -> std::optional<json> {
      try {
        refresh_lead_before_get(app, args, token);
      } catch (...) {
        // The local row is read either way.
      }
      return std::nullopt;
    }};
    return t;
  }();
  return table;
}

}  // namespace crm
