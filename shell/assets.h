// The web interface built into the program: a table of Brotli-compressed files keyed by
// path, and the answers the window's own scheme gives from it. No display needed.
// The table is read-only after construction; lookups may run on any thread.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace crm::shell {

// The origin the window serves the embedded files on.
inline constexpr std::string_view kPageScheme = "orrinvale";
inline constexpr std::string_view kPageOrigin = "orrinvale://app";

struct EmbeddedFile {
  std::string_view path;    // "/index.html", "/assets/app-1a2b3c4d.js"
  std::string_view brotli;  // the file's bytes, compressed
};

class WebAssetTable {
 public:
  explicit WebAssetTable(std::span<const EmbeddedFile> files);
  // The compressed bytes stored under the exact path, or nullptr.
  const std::string_view* find(std::string_view path) const;
  size_t size() const { return files_.size(); }

 private:
  std::unordered_map<std::string_view, std::string_view> files_;
};

// The table the build generated from the web interface's output folder.
const WebAssetTable& embedded_web_assets();

struct Asset {
  std::string bytes;  // decompressed
  std::string path;   // the table key that answered
  std::string content_type;
};

struct AssetResult {
  bool ok = false;
  Asset asset;        // when ok
  std::string error;  // when not
};

// Finds a file by the path of a request: the exact path, then with ".html", then
// with "/index.html", then the page document, so a route answers the page.
AssetResult asset_lookup(const WebAssetTable& table, std::string_view path);

struct ServedFile {
  int status;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The window's answer for an address on the program's origin (query and fragment ignored).
ServedFile serve_embedded_file(const WebAssetTable& table, std::string_view address);

// By the bytes for binary formats it knows, else by the extension of the requested path.
std::string content_type_for(std::string_view requested_path, std::string_view bytes);

// Decodes %XX escapes; invalid UTF-8 becomes U+FFFD.
std::string percent_decode_lossy(std::string_view text);

}  // namespace crm::shell
