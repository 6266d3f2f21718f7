// Saving files into the Downloads folder: base64, the folder, the name rules and never
// overwriting, through the real router.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "db/base64.h"
#include "fixture.h"

namespace crm {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as "", so an
// empty result does not prove that the file exists.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets or clears an environment variable for one test and restores it afterwards.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    // The old value is copied at once, because the text getenv points to may change with the next
    // setenv. A variable that was not set leaves old_ empty, which is different from one set to
    // "".
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  // Two objects for the same name must end in the reverse order of their making, as locals in one
  // scope do: the later one puts back the earlier one's value, and the earlier one the original.
  ~EnvVar() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // The pointer is kept, not the text, so the name must outlive the object; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

// Points the save folder into the test's own temporary folder. The folder is not created here, so
// the first save has to make it.
class Files : public test::Workspace {
 protected:
  void SetUp() override {
    Workspace::SetUp();
    token = sign_in_as("aziz", "agent");
    downloads = fs::path(dir) / "saved" / "Downloads";
    env = std::make_unique<EnvVar>("ORRINVALE_CRM_DOWNLOADS", downloads.c_str());
  }
  void TearDown() override {
    // Restored while the workspace still stands, before the base class deletes the folder the
    // variable names.
    env.reset();
    Workspace::TearDown();
  }
  // The default data decodes to the two bytes "hi". The name is json so that a test can also pass
  // null or a number.
  json save(const json& name, const std::string& data = "aGk=") {
    return call("files.save", {{"name", name}, {"data_base64", data}}, token);
  }
  // Each call really saves a file, so asking twice for one name gives the next free number.
  std::string saved_name(const json& name) { return save(name)["name"].get<std::string>(); }

  std::string token;
  fs::path downloads;
  std::unique_ptr<EnvVar> env;
};

// nullopt means refused and "" means read as nothing, and the cases keep the two apart. In "+/+/"
// the values 62 63 62 63 join to 24 bits, which split into the bytes fb ff bf; "-_-_" is the same
// in the other alphabet. "aGk" holds 18 bits, so two bytes come out and two bits go; "a" holds 6,
// too few for a byte. The colon after "data" is in neither alphabet, so a data URL is refused.
TEST(Base64, DecodesBothAlphabetsSkipsBlanksAndStopsAtPadding) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"aGVsbG8=", "hello"},
      {"aGVs\r\nbG8 \t", "hello"},
      {"", ""},
      {"+/+/", std::string("\xfb\xff\xbf", 3)},
      {"-_-_", std::string("\xfb\xff\xbf", 3)},
      {"aGk=!!! anything", "hi"},
      {"aGk", "hi"},  // bits left over are dropped
      {"a", ""},
      {"data:text/csv;base64,aGk=", std::nullopt},
      {"aG*k", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
}

TEST_F(Files, SavesIntoTheFolderWithoutEverOverwriting) {
  json first = save("leads.csv", "aGVsbG8=");
  EXPECT_EQ(first["name"], "leads.csv");
  EXPECT_EQ(first["folder"], "Downloads");
  EXPECT_EQ(first["path"], (downloads / "leads.csv").string());
  EXPECT_EQ(read_file(downloads / "leads.csv"), "hello");
  EXPECT_EQ(saved_name("leads.csv"), "leads (2).csv");
  EXPECT_EQ(saved_name("leads.csv"), "leads (3).csv");
  EXPECT_EQ(read_file(downloads / "leads.csv"), "hello");
  EXPECT_EQ(read_file(downloads / "leads (3).csv"), "hi");
  EXPECT_EQ(saved_name("report"), "report");
  EXPECT_EQ(saved_name("report"), "report (2)");
  EXPECT_EQ(saved_name("a.tar.gz"), "a.tar.gz");
  EXPECT_EQ(saved_name("a.tar.gz"), "a.tar (2).gz");
}

TEST_F(Files, NamesAreCleanedAndStayInsideTheFolder) {
  // Separators are replaced before leading dots are dropped: "../../etc/passwd" turns into
  // "..-..-etc-passwd" and then "-..-etc-passwd". The two bytes c2 85 are one control character
  // and give one dash. Windows device names are matched in any case on the part before the first
  // dot, so "aux.tar.gz" gets an underscore and "COM10.csv" does not.
  struct Case {
    json name;
    const char* saved;
  } cases[] = {
      {".hidden", "hidden"},
      {"  ..report.csv.. ", "report.csv"},
      {"../../etc/passwd", "-..-etc-passwd"},
      {"a/b\\c:d*e?f\"g<h>i|j", "a-b-c-d-e-f-g-h-i-j"},
      {"tab\there\x01", "tab-here-"},
      {"del\x7f c1\xc2\x85 ok", "del- c1- ok"},
      {"Ведомость №1.csv", "Ведомость №1.csv"},
      {"con.txt", "_con.txt"},
      {"CoN", "_CoN"},
      {"aux.tar.gz", "_aux.tar.gz"},
      {"Com7.csv", "_Com7.csv"},
      {"lpt0", "_lpt0"},
      {"COM10.csv", "COM10.csv"},
      {"CONSOLE.txt", "CONSOLE.txt"},
      {" . . ", "export"},
      {"...", "export"},
      {"", "export"},
      {nullptr, "export"},
      {42, "export"},
  };
  for (const Case& c : cases) {
    const json saved = save(c.name);
    EXPECT_EQ(saved["name"], c.saved) << c.name.dump();
    EXPECT_EQ(fs::path(saved["path"].get<std::string>()).parent_path(), downloads) << c.name.dump();
    // Five cases are saved as "export"; if the file stayed, the next of them would come back as
    // "export (2)".
    fs::remove(saved["path"].get<std::string>());
  }
  EXPECT_FALSE(fs::exists(fs::path(dir) / "saved" / "etc"));
}

TEST_F(Files, LongNamesAreCutToTheirFirst120Characters) {
  const std::string stem(118, 'x');
  // 118 letters and ".csv" make 122 characters, and the cut at 120 goes through the extension
  // instead of sparing it.
  EXPECT_EQ(saved_name(stem + ".csv"), stem + ".c");
  std::string cyrillic;
  for (int i = 0; i < 130; ++i) cyrillic += "ж";
  EXPECT_EQ(saved_name(cyrillic), cyrillic.substr(0, 240));  // 120 two-byte letters
  EXPECT_EQ(saved_name(std::string(200, 'y')), std::string(120, 'y'));
}

TEST_F(Files, RefusesUnreadableDataAndFilesOverFiftyMegabytes) {
  EXPECT_EQ(call_error("files.save", {{"name", "x.csv"}, {"data_base64", "data:text/csv;base64,aGk="}}, token),
            "invalid: The file could not be read.");
  EXPECT_EQ(call_error("files.save", {{"name", "x.csv"}, {"data_base64", "a b%"}}, token),
            "invalid: The file could not be read.");
  // Data that is not a string counts as empty and is saved as a file of no bytes.
  json empty = call("files.save", {{"name", "empty.txt"}, {"data_base64", 5}}, token);
  EXPECT_EQ(fs::file_size(empty["path"].get<std::string>()), 0u);

  // 52,428,800 bytes are 69,905,067 base64 characters; "AAAA" decodes to three zero bytes.
  std::string exact(52428800 / 3 * 4, 'A');
  exact += "AAA=";  // the last two bytes
  json saved = call("files.save", {{"name", "big.bin"}, {"data_base64", exact}}, token);
  // The limit itself is allowed: 17,476,266 whole groups give 52,428,798 bytes and the last group
  // two more. Replacing that group with "AAAA" gives 52,428,801, which is refused.
  EXPECT_EQ(fs::file_size(saved["path"].get<std::string>()), 52428800u);
  exact.replace(exact.size() - 4, 4, "AAAA");  // one byte more
  EXPECT_EQ(call_error("files.save", {{"name", "big.bin"}, {"data_base64", exact}}, token),
            "invalid: The file is larger than 50 MB.");
}

TEST_F(Files, AThousandTakenNamesAreAConflict) {
  fs::create_directories(downloads);
  std::ofstream(downloads / "full.txt").put('x');
  // With the plain name and the numbers 2 to 999 taken, the save gives up instead of trying 1000.
  for (int n = 2; n <= 999; ++n) std::ofstream(downloads / ("full (" + std::to_string(n) + ").txt")).put('x');
  EXPECT_EQ(call_error("files.save", {{"name", "full.txt"}, {"data_base64", ""}}, token),
            "conflict: There are too many files with that name in Downloads.");
  EXPECT_EQ(read_file(downloads / "full.txt"), "x");
}

TEST_F(Files, TheFolderFallsBackToTheDesktopsThenTheHomeDownloads) {
  const fs::path home = fs::path(dir) / "home";
  const fs::path config = fs::path(dir) / "config";
  fs::create_directories(config);
  // An empty value counts as no folder chosen, so the search goes on to the desktop's settings and
  // then to the home folder.
  EnvVar no_env("ORRINVALE_CRM_DOWNLOADS", "");
  EnvVar home_var("HOME", home.c_str());
  EnvVar config_var("XDG_CONFIG_HOME", config.c_str());

  EXPECT_EQ(save("a.txt")["path"], (home / "Downloads" / "a.txt").string());
  std::ofstream(config / "user-dirs.dirs") << "# the session's folders\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                           << "XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n";
  // The same name comes back without a number because the save now goes to another folder, the one
  // the settings file names with $HOME filled in.
  json saved = save("a.txt");
  EXPECT_EQ(saved["path"], (home / "Загрузки" / "a.txt").string());
  EXPECT_EQ(saved["folder"], "Загрузки");

  EnvVar no_home("HOME", nullptr);
  EnvVar no_config("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(call_error("files.save", {{"name", "a.txt"}, {"data_base64", "aGk="}}, token),
            "invalid: This device has no Downloads folder to save the file in.");
}

TEST_F(Files, AFolderThatCannotBeMadeIsAnError) {
  // A plain file stands where the parent folder would have to be, so the folder cannot be created.
  const fs::path blocker = fs::path(dir) / "blocker";
  std::ofstream(blocker).put('x');
  EnvVar target("ORRINVALE_CRM_DOWNLOADS", (blocker / "Downloads").c_str());
  const std::string error = call_error("files.save", {{"name", "a.txt"}, {"data_base64", "aGk="}}, token);
  EXPECT_EQ(error.rfind("error: ", 0), 0u) << error;
}

TEST_F(Files, SavingNeedsASignedInPerson) {
  EXPECT_EQ(call_error("files.save", {{"name", "a.txt"}, {"data_base64", "aGk="}}),
            "unauthorized: Sign in to continue.");
  // The refusal comes before the folder is made, so nothing is left on the disk.
  EXPECT_FALSE(fs::exists(downloads));
}

}  // namespace
}  // namespace crm
