// Saving a file the page hands over into the user's Downloads folder. A file that is
// already there is never overwritten, and a proposed name never leads outside the folder.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/desk.h"
#include "db/base64.h"
#include "db/lead_view.h"
#include "db/text.h"

namespace crm {

namespace {

constexpr size_t kMaxFileBytes = 52428800;  // 50 MiB
constexpr size_t kMaxNameChars = 120;

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The DOWNLOAD entry of the session's user-directories file, or "" when there is none.
std::string desktop_download_dir(const std::string& home) {
  std::string config = env_text("XDG_CONFIG_HOME");
  if (config.empty()) {
    if (home.empty()) return "";
    config = home + "/.config";
  }
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOWNLOAD_DIR=";
  while (std::getline(in, line)) {
    const std::string t = trim(line);
    if (t.compare(0, key.size(), key) != 0) continue;
    std::string value = t.substr(key.size());
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    if (value.compare(0, 6, "$HOME/") == 0 && !home.empty()) return home + value.substr(5);
    if (value == "$HOME" && !home.empty()) return home;
    if (!value.empty() && value.front() == '/') return value;
  }
  return "";
}

std::string downloads_folder() {
  if (std::string dir = env_text("ORRINVALE_CRM_DOWNLOADS"); !dir.empty()) return dir;
  const std::string home = env_text("HOME");
  if (std::string dir = desktop_download_dir(home); !dir.empty()) return dir;
  if (!home.empty()) return home + "/Downloads";
  throw invalid_error("This device has no Downloads folder to save the file in.");
}

// Byte length of the UTF-8 sequence that starts with this byte (1 for a stray byte).
size_t utf8_len(unsigned char c) {
  if (c >= 0xF0 && c <= 0xF7) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

// Control characters and the characters that separate folders or are not allowed in
// names on other systems become "-".
std::string safe_file_name(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const size_t n = std::min(utf8_len(c), name.size() - i);
    if (n == 1) {
      const bool bad = c < 0x20 || c == 0x7F || std::string_view("\\/:*?\"<>|").find(char(c)) != std::string_view::npos;
      out.push_back(bad ? '-' : char(c));
    } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      out.push_back('-');  // U+0080 to U+009F
    } else {
      out.append(name, i, n);
    }
    i += n;
  }
  return out;
}

std::string strip_dots(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && s[a] == '.') ++a;
  while (b > a && s[b - 1] == '.') --b;
  return s.substr(a, b - a);
}

std::string first_chars(const std::string& s, size_t count) {
  size_t i = 0;
  for (size_t k = 0; k < count && i < s.size(); ++k)
    i += std::min(utf8_len(static_cast<unsigned char>(s[i])), s.size() - i);
  return s.substr(0, i);
}

bool is_device_name(const std::string& name) {
  std::string base = name.substr(0, name.find('.'));
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '0' &&
         base[3] <= '9';
}

std::string file_name_for(const json& proposed) {
  std::string name = safe_file_name(proposed.is_string() ? proposed.get<std::string>() : "");
  name = trim(strip_dots(trim(name)));
  name = first_chars(name, kMaxNameChars);
  if (name.empty()) return "export";
  if (is_device_name(name)) name = "_" + name;
  return name;
}

std::string last_component(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder == "/") return "";
  return std::filesystem::path(folder).filename().string();
}

json save_file(OpContext& ctx, const json& args) {
  if (!signed_in_user_id(ctx)) throw unauthorized();
  const json empty_text = "";
  const json& data = args.is_object() && args.contains("data_base64") ? args["data_base64"] : empty_text;
  const auto bytes = decode_base64(data.is_string() ? data.get<std::string>() : "");
  if (!bytes) throw invalid_error("The file could not be read.");
  if (bytes->size() > kMaxFileBytes) throw invalid_error("The file is larger than 50 MB.");

  const std::string folder = downloads_folder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw io_error_text(ec.value());

  const std::string name = file_name_for(args.is_object() && args.contains("name") ? args["name"] : json());
  const size_t dot = name.rfind('.');
  const bool has_ext = dot != std::string::npos && dot != 0;
  const std::string stem = has_ext ? name.substr(0, dot) : name;
  const std::string ext = has_ext ? name.substr(dot) : "";

  const std::string prefix = folder + (folder.back() == '/' ? "" : "/");
  std::string chosen = name;
  std::string path;
  int fd = -1;
  for (int n = 1; n <= 999; ++n) {
    if (n > 1) chosen = stem + " (" + std::to_string(n) + ")" + ext;
    path = prefix + chosen;
    // O_EXCL: a file that is already there (or a link in its place) is never written.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) break;
    if (errno != EEXIST) throw io_error_text(errno);
  }
  if (fd < 0) throw api_error("conflict", "There are too many files with that name in Downloads.");

  size_t written = 0;
  while (written < bytes->size()) {
    const ssize_t n = ::write(fd, bytes->data() + written, bytes->size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw io_error_text(err);
    }
    written += size_t(n);
  }
  if (::close(fd) != 0) throw io_error_text(errno);

  auto valid = [](const std::string& s) {
    return to_valid_utf8(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  return json{{"folder", valid(last_component(folder))}, {"name", valid(chosen)}, {"path", valid(path)}};
}

}  // namespace

void add_file_arms(OpTable& arms) { arms["files.save"] = {save_file}; }

}  // namespace crm
