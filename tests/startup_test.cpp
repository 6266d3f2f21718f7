// Start-up rules: the data folder, the port argument, and the process's exit paths.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>
#include <vector>

#include "lib/bridge.h"
#include "lib/startup.h"
#include "temp_dir.h"

namespace crm {
namespace {

// A null pointer stands for a variable that is not set, which the cases keep apart from one set to
// an empty text. The first variable is taken as it stands, even when empty; the second is passed
// over when it is null or empty, and then the home folder decides. With all three null the path
// starts from the working folder.
TEST(DataFolder, ChosenFromTheEnvironment) {
  struct Case {
    const char* crm_dir;
    const char* xdg;
    const char* home;
    std::string expected;
  } cases[] = {
      {"/srv/crm", "/x", "/h", "/srv/crm"},
      {"", "/x", "/h", ""},  // set but empty: the working folder
      {nullptr, "/x", "/h", "/x/orrinvale-crm"},
      {nullptr, "", "/h", "/h/.local/share/orrinvale-crm"},  // empty XDG_DATA_HOME: the HOME rule
      {nullptr, nullptr, "/h", "/h/.local/share/orrinvale-crm"},
      {nullptr, nullptr, nullptr, "./.local/share/orrinvale-crm"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(choose_data_dir(c.crm_dir, c.xdg, c.home), c.expected)
        << (c.crm_dir ? c.crm_dir : "-") << " " << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
}

TEST(DataFolder, CreatedPrivateWithItsParents) {
  const std::string base = test::make_temp_dir();
  const std::string dir = base + "/a/b/orrinvale-crm";
  prepare_data_dir(dir);
  // The same struct is filled twice, first for the folder and then for the database file, so each
  // mode check must follow its own stat call. The mask 0777 leaves the permission bits and drops
  // the file type.
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  prepare_data_dir(dir);  // an existing folder is fine
  Db db = open_workspace(dir);
  ASSERT_EQ(::stat((dir + "/crm.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::filesystem::remove_all(base);
}

// Two ways a file can be in the way: as a parent of the folder asked for, and in the very place of
// the folder. Both must come out as an ApiError.
TEST(DataFolder, AFileInTheWayFails) {
  const std::string base = test::make_temp_dir();
  std::ofstream(base + "/taken") << "x";
  EXPECT_THROW(prepare_data_dir(base + "/taken/crm"), ApiError);
  EXPECT_THROW(prepare_data_dir(base + "/taken"), ApiError);
  std::filesystem::remove_all(base);
}

TEST(DataFolder, AFileThatIsNotADatabaseFails) {
  const std::string base = test::make_temp_dir();
  std::ofstream(base + "/crm.db") << std::string(4096, 'x');
  // Caught by hand because the text of the error is checked as well as its type. SQLite gives this
  // message when the header of a file is not its own, as with 4096 letters x.
  try {
    open_workspace(base);
    FAIL() << "opened a file that is not a database";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.text(), "error: file is not a database");
  }
  std::filesystem::remove_all(base);
}

// One leading plus sign is accepted but needs digits after it, and no other character may stand
// anywhere. The bounds are 0 and 65535; the last case is also too large for a 32-bit int, so it
// tests overflow while reading.
TEST(PortArgument, ReadsDecimalPortsOnly) {
  struct Case {
    std::string text;
    std::optional<int> port;
  } cases[] = {{"8080", 8080},        {"+8080", 8080},         {"0", 0},
               {"65535", 65535},      {"65536", std::nullopt}, {"", std::nullopt},
               {"+", std::nullopt},   {"-1", std::nullopt},    {"abc", std::nullopt},
               {"80a", std::nullopt}, {" 80", std::nullopt},   {"99999999999", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(parse_port(c.text), c.port) << "'" << c.text << "'";
}

// Runs the real program and returns its exit status and standard error.
struct ProgramRun {
  // The exit code, or -1 when the command could not be started or did not end by exiting.
  int status;
  std::string err;
};
ProgramRun run_program(const std::string& env_and_args) {
  // The order of the redirections matters: standard error goes to the pipe first, then standard
  // output is thrown away. The other way round both would be thrown away and err would stay empty.
  const std::string cmd = env_and_args + " 2>&1 >/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  const int rc = p ? ::pclose(p) : -1;
  // When popen fails rc is -1, which WIFEXITED does not take for a normal exit, so the status is
  // -1 here too.
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, out};
}

TEST(Process, ExitsWithStatusAndLine) {
  const std::string base = test::make_temp_dir();
  std::ofstream(base + "/blocker") << "x";
  std::ofstream(base + "/notdb/crm.db");
  std::filesystem::create_directories(base + "/notdb");
  std::ofstream(base + "/notdb/crm.db") << std::string(4096, 'x');

  // A folder that cannot be made: the workspace line and status 1.
  ProgramRun r = run_program("ORRINVALE_CRM_DIR=" + base + "/blocker/crm " CRM_BINARY " --bridge 0");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Orrinvale CRM could not open its workspace: error: "), std::string::npos) << r.err;

  r = run_program("ORRINVALE_CRM_DIR=" + base + "/notdb " CRM_BINARY " --bridge 0");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Orrinvale CRM could not open its workspace: error: file is not a database"), std::string::npos)
      << r.err;

  // Desktop mode without a display: the shell's failure and status 101.
  r = run_program("env -u DISPLAY -u WAYLAND_DISPLAY ORRINVALE_CRM_DIR=" + base + "/ws " CRM_BINARY);
  EXPECT_EQ(r.status, 101);
  EXPECT_NE(r.err.find("Orrinvale CRM could not start"), std::string::npos) << r.err;
  std::filesystem::remove_all(base);
}

// The malloc arenas of this process once `threads` threads hold an allocation at the same time.
int arenas_in_use(int threads) {
  // Every thread waits here with its block still held. Without the latch an early thread could end
  // and hand its arena to a later one, and the count would come out too low.
  std::latch all_hold(threads);
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i)
    pool.emplace_back([&all_hold] {
      void* p = std::malloc(64);
      all_hold.arrive_and_wait();
      std::free(p);
    });
  for (auto& t : pool) t.join();
  char* text = nullptr;
  size_t size = 0;
  FILE* out = ::open_memstream(&text, &size);
  ::malloc_info(0, out);
  // The stream must be closed before text is read, since open_memstream sets the pointer and size
  // on a flush or close. The buffer then belongs to the caller, who frees it.
  std::fclose(out);
  int heaps = 0;
  // Counts the heap elements in the XML of malloc_info, one for each arena. Stepping one character
  // past a match keeps strstr from finding the same one again.
  for (const char* at = text; (at = std::strstr(at, "<heap nr=")); ++at) ++heaps;
  std::free(text);
  return heaps;
}

TEST(Process, KeepsFewMallocArenasUnlessTheEnvironmentSaysHowMany) {
  // Each case in a fresh process, since glibc reads MALLOC_ARENA_MAX when a process starts.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* env;
    int arenas;
  } cases[] = {{nullptr, kMallocArenas}, {"2", 2}, {"8", 8}};
  const char* was = std::getenv("MALLOC_ARENA_MAX");
  // Copied before the loop changes the variable, because the pointer from getenv may not outlive a
  // setenv. Afterwards the old pointer only tells whether there was a value to put back.
  const std::string kept = was ? was : "";
  for (const Case& c : cases) {
    if (c.env) ::setenv("MALLOC_ARENA_MAX", c.env, 1);
    else ::unsetenv("MALLOC_ARENA_MAX");
    // The child process hands its arena count back as its exit code. Sixteen threads are more than
    // the largest limit set here, 8, so the limit and not the number of threads decides the count.
    EXPECT_EXIT(
        {
          limit_malloc_arenas();
          std::_Exit(arenas_in_use(16));
        },
        ::testing::ExitedWithCode(c.arenas), "")
        << (c.env ? c.env : "unset");
  }
  if (was) ::setenv("MALLOC_ARENA_MAX", kept.c_str(), 1);
  else ::unsetenv("MALLOC_ARENA_MAX");
}

}  // namespace
}  // namespace crm
