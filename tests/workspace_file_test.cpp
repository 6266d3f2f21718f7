// The workspace file in trouble: damaged pages found at start-up (the file refused, untouched)
// or later by a statement (a plain text and one notice), and a write past a file-size limit
// (refused like one to a full disk, the process and the acknowledged writes whole).
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "db/clock.h"
#include "db/records.h"
#include "db/session.h"
#include "desk_fixture.h"
#include "lib/loops.h"
#include "lib/startup.h"
#include "support/program.h"
#include "watched_disk.h"

namespace crm {
namespace {

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The leaf pages of the leads table, read on a connection of its own.
std::vector<int64_t> leaf_pages_of_leads(const std::string& path) {
  sqlite3* h = nullptr;
  sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  std::vector<int64_t> pages;
  if (sqlite3_prepare_v2(h, "SELECT pageno FROM dbstat WHERE name = 'leads' AND pagetype = 'leaf'", -1, &st, nullptr) ==
      SQLITE_OK)
    while (sqlite3_step(st) == SQLITE_ROW) pages.push_back(sqlite3_column_int64(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(h);
  return pages;
}

// Random bytes over the head of each page (its type and cell count first), as a failing disk
// or a stray write leaves them; the file's first page stays sound.
void damage_pages(const std::string& path, const std::vector<int64_t>& pages) {
  std::mt19937 draw(52);
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  for (int64_t page : pages) {
    if (page <= 1) continue;
    std::string junk(64, '\0');
    for (char& c : junk) c = static_cast<char>(draw());
    junk[0] = '\xff';  // no page type
    f.seekp((page - 1) * 4096);
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
}

// A disk that takes a while over each read of a database file, so that a small workspace
// checks as slowly as a large one; it counts those reads.
class SlowDisk {
 public:
  static constexpr const char* kName = "crm-test-slow-disk";
  explicit SlowDisk(std::chrono::microseconds per_read) : disk_(kName, slow_reads(per_read), false) {}
  int reads() const { return reads_.load(); }

 private:
  static test::WatchedDisk::Hooks slow_reads(std::chrono::microseconds per_read) {
    test::WatchedDisk::Hooks hooks;
    hooks.read = [per_read](int flags) {
      if (!(flags & SQLITE_OPEN_MAIN_DB)) return;
      ++reads_;
      std::this_thread::sleep_for(per_read);
    };
    return hooks;
  }
  static inline std::atomic<int> reads_{0};
  test::WatchedDisk disk_;
};

const std::string kDamagedLine = std::string("Orrinvale CRM could not open its workspace: error: ") + kDamagedFile;

class WorkspaceFile : public test::Desk {
 protected:
  // Leads enough to fill many pages, then the connection closed so that every page is in the file.
  std::string fill_and_close() {
    for (int i = 0; i < 300; ++i)
      raw_lead({{"full_name", "Family " + std::to_string(i)}, {"note", std::string(600, char('a' + i % 26))}});
    app->db = Db();
    return dir + "/crm.db";
  }
};

TEST_F(WorkspaceFile, ADamagedFileIsRefusedAtStartUpAndLeftAsItIs) {
  const std::string path = fill_and_close();
  const std::vector<int64_t> pages = leaf_pages_of_leads(path);
  ASSERT_GT(pages.size(), 20u);
  damage_pages(path, pages);
  const std::string before = file_bytes(path);

  try {
    open_workspace(dir);
    ADD_FAILURE() << "a damaged file was opened";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.text(), std::string("error: ") + kDamagedFile);
  }
  support::BridgeProgram program(CRM_BINARY, dir, 0, dir + "/../program.stderr");
  EXPECT_EQ(program.wait_exit(std::chrono::seconds(20)), 1);
  EXPECT_NE(program.output().find(kDamagedLine), std::string::npos) << program.output();
  EXPECT_TRUE(file_bytes(path) == before) << "the damaged file was changed";
  std::filesystem::remove(dir + "/../program.stderr");
}

TEST_F(WorkspaceFile, ASoundFileOpensAfterItsCheck) {
  const std::string path = fill_and_close();
  Db db = open_workspace(dir);
  EXPECT_EQ(quick_check(db, std::chrono::seconds(10)), FileCheck::Sound);
}

// SQLite walks the b-trees inside one step of the check, where nearly all of its time goes:
// the budget must stop it there. On a disk where the whole check would take seconds, one out
// of time says so rather than guessing, has read a few of the file's pages, and leaves the
// connection answering.
TEST_F(WorkspaceFile, ACheckOutOfTimeStopsInsideTheWalkOfThePages) {
  const std::string path = fill_and_close();
  Db::open(path).exec_batch(
      "CREATE TABLE bulk (b BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
      "INSERT INTO bulk SELECT randomblob(3000) FROM n;");
  SlowDisk disk(std::chrono::milliseconds(3));
  Db db = Db::open("file:" + path + "?vfs=" + SlowDisk::kName);
  const int64_t pages = query_int(db, "PRAGMA page_count");  // the schema read before the check
  ASSERT_GT(pages, 1000);
  const int before = disk.reads();
  EXPECT_EQ(quick_check(db, std::chrono::milliseconds(20)), FileCheck::Unfinished);
  EXPECT_LT(disk.reads() - before, pages / 4) << "of " << pages << " pages";
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM leads"), 300);
}

TEST_F(WorkspaceFile, APageDamagedLaterIsSaidPlainlyWithOneNotice) {
  const std::string path = fill_and_close();
  damage_pages(path, leaf_pages_of_leads(path));
  // As if the damage came after the start-up check: the file opened without it.
  app->db = Db::open(path);

  int damaged = 0;
  std::vector<std::pair<std::string, json>> calls = {{"leads.list", json::object()},
                                                     {"reports.overview", json::object()}};
  for (int64_t id = 1; id <= 300; id += 7) calls.push_back({"leads.get", {{"id", id}}});
  for (const auto& [op, args] : calls) {
    const std::string error = call_error(op, args, admin);
    if (error.empty()) continue;
    EXPECT_EQ(error, kDamagedWorkspace) << op << " " << args.dump();
    ++damaged;
  }
  EXPECT_GT(damaged, 0);

  // The next engine pass tells everyone once, however often the damage is met.
  ::testing::internal::CaptureStderr();
  tick_pass(*app);
  call_error("leads.list", json::object(), admin);
  tick_pass(*app);
  ::testing::internal::GetCapturedStderr();
  const std::vector<json> notices =
      query_rows(db(), "SELECT title, body, user_id FROM notices WHERE kind = 'workspace.damaged'");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["title"], "The workspace file is damaged");
  EXPECT_EQ("error: " + notices[0]["body"].get<std::string>(), kDamagedWorkspace);
  EXPECT_TRUE(notices[0]["user_id"].is_null());
}

// Under `ulimit -f` the write that would pass the limit fails and is refused; the program goes
// on answering, and every write it acknowledged is there after a restart.
TEST(FileSizeLimit, AWritePastTheLimitIsRefusedAndTheProgramGoesOn) {
  const std::string base = test::make_temp_dir();
  const std::string dir = base + "/data";
  prepare_data_dir(dir);
  {
    Db db = open_workspace(dir);
    insert_row(db, "users",
               {{"username", "director"},
                {"password_hash", hash_password("Director-pass-1")},
                {"full_name", "Nodira Director"},
                {"role", "admin"},
                {"created_at", now_iso()}});
    insert_row(db, "stages", {{"key", "new"}, {"name", "New"}, {"position", 1}});
  }
  const uintmax_t start_size = std::filesystem::file_size(dir + "/crm.db");

  // The limit is the child's: set around its start only, with the signal's default action, as
  // a shell's `ulimit -f` leaves it.
  std::signal(SIGXFSZ, SIG_DFL);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit limit = old_limit;
  limit.rlim_cur = start_size + 1024 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::unique_ptr<support::BridgeProgram> program;
  try {
    program = support::start_bridge_program(CRM_BINARY, dir, base + "/program.stderr");
  } catch (...) {
  }
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ASSERT_TRUE(program);

  httplib::Client client("127.0.0.1", program->port());
  client.set_read_timeout(20);
  auto post = [&](const std::string& op, const json& args, const std::string& token) {
    json body = {{"op", op}, {"args", args}, {"token", token.empty() ? json(nullptr) : json(token)}};
    auto res = client.Post("/call", body.dump(), "application/json");
    return res ? json::parse(res->body, nullptr, false) : json();
  };
  const json session = post("auth.login", {{"username", "director"}, {"password", "Director-pass-1"}}, "");
  ASSERT_EQ(session["ok"], true) << session.dump();
  const std::string token = session["data"]["token"];

  int acknowledged = 0;
  std::string refusal;
  for (int i = 0; i < 400 && refusal.empty(); ++i) {
    const json answer =
        post("leads.create",
             {{"lead", {{"full_name", "Family " + std::to_string(i)}, {"note", std::string(19000, 'n')}}}}, token);
    ASSERT_TRUE(answer.is_object()) << "no answer after " << acknowledged << " leads: " << program->output();
    if (answer["ok"] == true) ++acknowledged;
    else refusal = answer["error"];
  }
  EXPECT_GT(acknowledged, 0);
  EXPECT_EQ(refusal.rfind("error: ", 0), 0u) << refusal;
  EXPECT_EQ(program->wait_exit(std::chrono::milliseconds(0)), std::nullopt) << "the program ended";
  const json page = post("leads.list", {{"limit", 1}}, token);
  EXPECT_EQ(page["data"]["total"], acknowledged) << page.dump();

  program.reset();
  Db db = open_workspace(dir);
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM leads"), acknowledged);
  std::error_code ec;
  std::filesystem::remove_all(base, ec);
}

}  // namespace
}  // namespace crm
