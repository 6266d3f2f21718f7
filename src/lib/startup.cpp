#include "lib/startup.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "centre/authorised.h"
#include "centre/workspace_state.h"
#include "core/hooks.h"
#include "db/log_folder.h"
#include "db/schema.h"
#include "db/session.h"
#include "flow/flow.h"
#include "insight/insight.h"
#include "insight/reports.h"
#include "lib/bridge.h"
#include "lib/loops.h"
#include "mentra/ask_centre.h"
#include "mentra/mentra.h"
#include "mentra/relay.h"
#include "mentra/review/review.h"
#include "mentra/scoring/scoring.h"
#include "sync/push/push.h"
#include "workspace/workspace.h"

namespace crm {

std::string choose_data_dir(const char* crm_dir, const char* xdg_data_home, const char* home) {
  if (crm_dir) return crm_dir;
  const std::string home_dir = home ? home : ".";
  if (xdg_data_home && *xdg_data_home) return std::string(xdg_data_home) + "/orrinvale-crm";
  return (home_dir.empty() ? std::string(".") : home_dir) + "/.local/share/orrinvale-crm";
}

void prepare_data_dir(const std::string& dir) {
  if (dir.empty()) return;  // the working folder
  std::filesystem::path p(dir);
  std::vector<std::filesystem::path> missing;
  for (auto cur = p; !cur.empty(); cur = cur.parent_path()) {
    std::error_code ec;
    if (std::filesystem::exists(cur, ec)) break;
    missing.push_back(cur);
    if (cur == cur.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) throw io_error_text(errno);
  }
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) throw io_error_text(errno);
  if (!S_ISDIR(st.st_mode)) throw io_error_text(ENOTDIR);
}

void lock_data_dir(const std::string& dir) {
  const std::string path = (dir.empty() ? std::string("crm.lock") : dir + "/crm.lock");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw io_error_text(errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) throw internal_error("the workspace is open in another Orrinvale CRM");
    throw io_error_text(err);
  }
  // Held, never closed: the lock lasts as long as the process.
}

void register_start_up_hooks() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Automations first, so that the lead is rescored once, after whatever they changed.
    add_lead_event_handler(on_lead_event);
    add_lead_event_handler([](Db& db, const LeadEvent& event) {
      if (event.kind != LeadEvent::Kind::TaskDone && event.lead_id) rescore_lead(db, *event.lead_id);
    });
    set_lead_scorer([](Db& db, int64_t lead_id) { save_lead_score(db, lead_id); });
    set_leads_scorer(save_lead_scores_after);
    set_new_lead_scorer([](const json& lead) {
      LeadScore score = new_lead_score(lead);
      return std::pair<int64_t, std::string>(score.score, std::move(score.temperature));
    });
    set_lead_insight(next_best_action);
    set_call_queue_count(call_queue_size);
    watch_call_queue_tables();
    set_ask_desk_call([](OpContext& ctx, const std::string& op, const json& args) {
      return op.starts_with("reports.") ? reports_op(ctx, op, args) : calls_op(ctx, op, args);
    });
    set_centre_ai_link({[](App& app) { return in_centre_mode(app) && has_centre_key(app); },
                        [](App& app, const std::string& method, const std::string& path,
                           const std::optional<json>& body) { return centre_json_call(app, method, path, {}, body); }});
  });
}

Db open_workspace(const std::string& dir) {
  const std::string path = (dir.empty() ? std::string("crm.db") : dir + "/crm.db");
  // The file holds the centre's families: only its owner may read it.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw io_error_text(errno);
  ::fchmod(fd, 0600);
  ::close(fd);
  Db db = Db::open(path);
  // In WAL mode a commit then waits for no disk: it outlives a crash or kill of the program
  // at once, and only a power cut can take the last ones, never the file's consistency.
  // Everything is forced to the disk (make_durable) before the centre hears of it.
  db.exec_batch("PRAGMA synchronous = NORMAL;");
  // Before anything writes: a damaged file is refused as it is, for its backup to replace.
  if (quick_check(db, kFileCheckTime) == FileCheck::Damaged) throw internal_error(kDamagedFile);
  apply_schema(db);
  upgrade_schema(db);
  install_outbox_triggers(db);
  // No desk commit waits for the log to be folded into the file.
  db.fold_log(kFoldPages, kLogBoundPages);
  return db;
}

std::optional<std::string> open_app_workspace(App& app) {
  app.db = open_workspace(app.data_dir);
  app.readers.reset();  // a reader of an earlier file would answer from it
  std::optional<std::string> rescore_day;
  try {
    rescore_day = daily_rescore_due(app.db);
    if (rescore_day) review_unreviewed_calls(app.db);
  } catch (const std::exception& e) {
    // Scoring must never keep the desk from opening.
    std::cerr << "[crm] rescore: " << e.what() << std::endl;
  }
  load_workspace_state(app);
  return rescore_day;
}

namespace {

// The loops this starts are detached and never stop, so the process ends here rather than
// through exit(): its static destructors would free what a running pass still reads.
[[noreturn]] void end_process(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

void spawn(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    std::cerr << "failed to spawn thread" << std::endl;
    end_process(101);
  }
}

}  // namespace

void limit_malloc_arenas() {
  if (!std::getenv("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, kMallocArenas);
}

int start_app(const std::vector<std::string>& args, const ShellRunner& run_shell) {
  configure_sqlite();  // before SQLite runs at all
  limit_malloc_arenas();
  // Under a file-size limit a write then fails (EFBIG) and is refused like one to a full disk,
  // rather than the signal ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  register_start_up_hooks();
  bool headless = false;
  std::string port_arg;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--bridge") {
      headless = true;
      if (i + 1 < args.size()) port_arg = args[i + 1];
      break;
    }
  }

  auto app = std::make_shared<App>();
  std::optional<std::string> rescore_day;
  try {
    app->data_dir =
        choose_data_dir(std::getenv("ORRINVALE_CRM_DIR"), std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    prepare_data_dir(app->data_dir);
    lock_data_dir(app->data_dir);
    choose_key_home(*app);
    rescore_day = open_app_workspace(*app);
  } catch (const std::exception& e) {
    std::cerr << "Orrinvale CRM could not open its workspace: " << e.what() << std::endl;
    return 1;
  }
  start_sync_thread(app);
  // The day's rescoring runs here rather than before the desk opens: scores are derived data,
  // and on a large centre the whole pass takes seconds.
  spawn([app, rescore_day] {
    if (rescore_day) rescore_in_steps(*app, *rescore_day);
    tick_loop(*app);
  });

  if (headless) {
    const int port = parse_port(port_arg).value_or(5184);
    end_process(serve_bridge(app, port) ? 0 : 1);
  }
  if (const char* env = std::getenv("ORRINVALE_CRM_BRIDGE")) {
    if (auto port = parse_port(env)) spawn([app, p = *port] { serve_bridge(app, p); });
  }
  end_process(run_shell(app));
}

}  // namespace crm
