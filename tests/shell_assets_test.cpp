// The embedded web interface: how an address of the window finds its file, the answer's
// headers and content type, and that the build's table holds the page folder exactly.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "shell/assets.h"

namespace crm::shell {
namespace {

using namespace std::string_literals;
using Files = std::vector<std::pair<std::string, std::string>>;

std::string brotli(const std::string& bytes) {
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A table of files as the build would make it; entries named in `damaged` hold bytes
// that are not Brotli.
class PageFiles {
 public:
  PageFiles(Files files, std::set<std::string> damaged = {}) {
    std::vector<EmbeddedFile> entries;
    for (auto& [path, bytes] : files) {
      originals_[path] = bytes;
      paths_.push_back(path);
      packed_.push_back(damaged.count(path) ? "\x1b\x03 not brotli at all"s : brotli(bytes));
      entries.push_back({paths_.back(), packed_.back()});
    }
    table_ = std::make_unique<WebAssetTable>(entries);
  }
  const WebAssetTable& table() const { return *table_; }
  const std::string& original(const std::string& path) const { return originals_.at(path); }

 private:
  std::deque<std::string> paths_, packed_;  // the table's views point into these
  std::map<std::string, std::string> originals_;
  std::unique_ptr<WebAssetTable> table_;
};

const std::string kDocument = "<!doctype html><html lang=\"en\"><title>Orrinvale CRM</title><div id=\"app\"></div>";
const std::string kFont = "wOF2\x00\x01\x00\x00 font tables"s;
const std::string kPng = "\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR"s;

PageFiles sample_page() {
  return PageFiles(
      Files{
          {"/index.html", kDocument},
          {"/boot.js", "document.documentElement.dataset.theme = 'light'"},
          {"/version.json", "{\"build\":\"20261209135043\"}\n"},
          {"/favicon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 32 32\"></svg>"},
          {"/assets/index-B3x9Qa1z.js", "import './vendor-Zk81pQ0c.js'"},
          {"/assets/index-Cq2LmN7r.css", "body{margin:0}"},
          {"/assets/figtree-latin-400-DhP0x8aA.woff2", kFont},
          {"/assets/mark.bin", kPng},
          {"/assets/two words.css", ".a{}"},
          {"/\xEF\xBF\xBD.txt", "named by a replacement character"},
          {"/about.html", "<p>about</p>"},
          {"/docs/index.html", "<p>docs</p>"},
          {"/reports.html", "<p>reports</p>"},
      },
      {"/reports.html"});
}

TEST(EmbeddedFiles, AnAddressFindsItsFileOrThePageDocument) {
  const PageFiles page = sample_page();
  struct Case {
    std::string address;
    std::string key;  // the table entry that answers
    std::string type;
  } cases[] = {
      // The root, empty or not, is the page document.
      {"orrinvale://app/", "/index.html", "text/html"},
      {"orrinvale://app", "/index.html", "text/html"},
      // Routes of the page's router answer the page document; so does a trailing slash.
      {"orrinvale://app/leads", "/index.html", "text/html"},
      {"orrinvale://app/settings/", "/index.html", "text/html"},
      {"orrinvale://app/calls/live/42?script=3", "/index.html", "text/html"},
      // Query and fragment never take part.
      {"orrinvale://app/version.json?t=1796730780123", "/version.json", "application/json"},
      {"orrinvale://app/favicon.svg#mark", "/favicon.svg", "image/svg+xml"},
      {"orrinvale://app/boot.js?x#y", "/boot.js", "text/javascript"},
      // No /favicon, /favicon.html or /favicon/index.html: the page document.
      {"orrinvale://app/favicon", "/index.html", "text/html"},
      // The ".html" and "/index.html" tries.
      {"orrinvale://app/about", "/about.html", "text/html"},
      {"orrinvale://app/docs", "/docs/index.html", "text/html"},
      {"orrinvale://app/docs/", "/docs/index.html", "text/html"},
      // A damaged entry counts as missing and the lookup goes on.
      {"orrinvale://app/reports", "/index.html", "text/html"},
      // Percent-encoding, and malformed UTF-8 as the replacement character.
      {"orrinvale://app/assets/two%20words.css", "/assets/two words.css", "text/css"},
      {"orrinvale://app/%FF.txt", "/\xEF\xBF\xBD.txt", "text/plain"},
      // Kinds of the page's build.
      {"orrinvale://app/assets/index-B3x9Qa1z.js", "/assets/index-B3x9Qa1z.js", "text/javascript"},
      {"orrinvale://app/assets/index-Cq2LmN7r.css", "/assets/index-Cq2LmN7r.css", "text/css"},
      {"orrinvale://app/assets/figtree-latin-400-DhP0x8aA.woff2", "/assets/figtree-latin-400-DhP0x8aA.woff2",
       "font/woff2"},
      // A binary format it knows is told by its bytes, not the name.
      {"orrinvale://app/assets/mark.bin", "/assets/mark.bin", "image/png"},
      // Another origin, or another host of the scheme, is the root.
      {"http://127.0.0.1:5183/version.json", "/index.html", "text/html"},
      {"orrinvale://application/version.json", "/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const ServedFile answer = serve_embedded_file(page.table(), c.address);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, page.original(c.key));
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // Nothing else: no content-security policy, no caching header.
    EXPECT_EQ(answer.headers, (Headers{{"Content-Type", c.type}, {"Access-Control-Allow-Origin", "orrinvale://app"}}));
  }
  // The lookup itself says which entry answered.
  EXPECT_EQ(asset_lookup(page.table(), "/leads").asset.path, "/index.html");
  EXPECT_EQ(asset_lookup(page.table(), "").asset.path, "/index.html");
  EXPECT_EQ(asset_lookup(page.table(), "/docs/").asset.path, "/docs/index.html");
}

TEST(EmbeddedFiles, WithoutThePageDocumentAMissingFileIsAFailure) {
  const PageFiles missing(Files{{"/favicon.svg", "<svg/>"}});
  const PageFiles damaged(Files{{"/index.html", kDocument}, {"/favicon.svg", "<svg/>"}}, {"/index.html"});
  for (const PageFiles* page : {&missing, &damaged}) {
    for (const char* address : {"orrinvale://app/", "orrinvale://app/leads", "orrinvale://app/favicon"}) {
      SCOPED_TRACE(address);
      const ServedFile answer = serve_embedded_file(page->table(), address);
      EXPECT_EQ(answer.status, 500);
      EXPECT_NE(answer.body.find("/index.html"), std::string::npos) << answer.body;
      using Headers = std::vector<std::pair<std::string, std::string>>;
      EXPECT_EQ(answer.headers,
                (Headers{{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "orrinvale://app"}}));
      EXPECT_FALSE(asset_lookup(page->table(), address).ok);
    }
    // The files that are there are still served.
    EXPECT_EQ(serve_embedded_file(page->table(), "orrinvale://app/favicon.svg").status, 200);
  }
}

TEST(EmbeddedFiles, PercentDecodingReplacesMalformedUtf8) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a%20b", "a b"},
      {"%E2%82%AC", "\xE2\x82\xAC"},
      {"caf%C3%A9", "caf\xC3\xA9"},
      {"%zz%4", "%zz%4"},  // not an escape: kept as written
      {"%", "%"},
      {"%FF", fffd},
      {"%E2%82", fffd},  // a cut-off sequence is one replacement
      {"%C3%28", fffd + "("},
      {"%ED%A0%80", fffd + fffd + fffd},  // an encoded surrogate is not UTF-8
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decode_lossy(c.in), c.out) << c.in;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The build step's own output: every file of the page folder, byte for byte, and nothing else.
TEST(EmbeddedFiles, TheProgramsTableHoldsThePageFolderExactly) {
  const std::filesystem::path root = CRM_EMBEDDED_PAGE_DIR;
  const WebAssetTable& table = embedded_web_assets();
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string key = "/" + std::filesystem::relative(entry.path(), root).generic_string();
    SCOPED_TRACE(key);
    const AssetResult found = asset_lookup(table, key);
    ASSERT_TRUE(found.ok) << found.error;
    EXPECT_EQ(found.asset.path, key);
    EXPECT_EQ(found.asset.bytes, read_file(entry.path()));
  }
  EXPECT_EQ(table.size(), files);
  EXPECT_EQ(serve_embedded_file(table, "orrinvale://app/").body, read_file(root / "index.html"));
}

}  // namespace
}  // namespace crm::shell
