/*
 * Answers page requests from compressed files held in memory. An address is cut down to its path,
 * decoded, tried against the table under up to four keys, decompressed and given a content type;
 * the result is then wrapped with a status and headers. Nothing is cached, so a file is
 * decompressed again on each request. The table holds views only, so the file data must outlive
 * it.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace crm::shell {

// Copies the views, not the characters. Of two entries with the same path the first stays, since
// emplace leaves an existing key alone.
WebAssetTable::WebAssetTable(std::span<const EmbeddedFile> files) {
  files_.reserve(files.size());
  for (const EmbeddedFile& f : files) files_.emplace(f.path, f.brotli);
}

const std::string_view* WebAssetTable::find(std::string_view path) const {
  auto it = files_.find(path);
  return it == files_.end() ? nullptr : &it->second;
}

namespace {

// Whole-file decompression; nullopt when the bytes are not a complete Brotli stream.
std::optional<std::string> decompress(std::string_view compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  std::array<uint8_t, 64 * 1024> buffer;
  size_t available_in = compressed.size();
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  BrotliDecoderResult result;
  // The decoder moves next_in and available_in on by itself, while the output window is reset each
  // round. The whole input is given at the start, so a call for more input means a truncated
  // stream: the loop ends and the check below refuses it.
  do {
    size_t available_out = buffer.size();
    uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  // Trailing bytes after the stream's end mean the entry is not what the build stored.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Replaces each maximal invalid subsequence with U+FFFD, as decoders commonly do.
std::string utf8_lossy(std::string_view in) {
  static const std::string kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // Counts the bytes after the lead byte. The narrowed second-byte ranges rule out overlong
    // forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t j = i + 1;
    size_t got = 0;
    while (got < need && j < in.size()) {
      const auto c = static_cast<unsigned char>(in[j]);
      const unsigned char min = got == 0 ? lo : 0x80;
      const unsigned char max = got == 0 ? hi : 0xBF;
      if (c < min || c > max) break;
      ++j;
      ++got;
    }
    if (got == need) {
      out.append(in.substr(i, j - i));
    } else {
      out += kReplacement;
    }
    // The byte that broke a sequence is read afresh: E2 82 41 gives one U+FFFD for the first two
    // bytes and then 'A'.
    i = j;
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, hence the unsigned char parameter.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The length test comes first, as substr throws when `at` lies past the end.
bool starts_with_bytes(std::string_view bytes, std::string_view magic, size_t at = 0) {
  return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
}

std::optional<std::string> sniff_binary(std::string_view b) {
  using namespace std::string_view_literals;
  struct Magic {
    std::string_view bytes;
    size_t at;
    const char* type;
  };
  // The sv suffix keeps the zero bytes inside entries such as \0asm, which a plain C string would
  // cut short.
  static const Magic kMagic[] = {
      {"\x89PNG\r\n\x1a\n"sv, 0, "image/png"},
      {"\xFF\xD8\xFF"sv, 0, "image/jpeg"},
      {"GIF87a"sv, 0, "image/gif"},
      {"GIF89a"sv, 0, "image/gif"},
      {"WEBP"sv, 8, "image/webp"},
      {"wOF2"sv, 0, "font/woff2"},
      {"wOFF"sv, 0, "font/woff"},
      {"%PDF-"sv, 0, "application/pdf"},
      {"\0asm"sv, 0, "application/wasm"},
      {"OggS"sv, 0, "audio/ogg"},
      {"fLaC"sv, 0, "audio/flac"},
      {"ID3"sv, 0, "audio/mpeg"},
      {"\x1A\x45\xDF\xA3"sv, 0, "video/webm"},
      {"\0\0\1\0"sv, 0, "image/x-icon"},
  };
  for (const Magic& m : kMagic) {
    // Offset 8 marks the WebP entry: its name follows RIFF and a four-byte size, so both parts
    // must match.
    if (m.at == 8 && !starts_with_bytes(b, "RIFF")) continue;
    if (starts_with_bytes(b, m.bytes, m.at)) return m.type;
  }
  return std::nullopt;
}

}  // namespace

// Escapes become raw bytes first and UTF-8 is checked at the end, as one character may span
// several escapes. A broken escape such as %4 or %zz stays as written. Decoding is done once:
// %2541 gives %41, not A.
std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return utf8_lossy(bytes);
}

// Only the last path segment is searched for a dot, so v1.2/students counts as a route. Text
// formats have no signature in the list above and are settled by their extension, in upper or
// lower case.
std::string content_type_for(std::string_view requested_path, std::string_view bytes) {
  if (auto sniffed = sniff_binary(bytes)) return *sniffed;
  const size_t slash = requested_path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? requested_path : requested_path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "text/html";  // a route: answered with the page document
  static const std::unordered_map<std::string, std::string> kByExtension = {
      {"html", "text/html"},        {"htm", "text/html"},         {"js", "text/javascript"},
      {"mjs", "text/javascript"},   {"css", "text/css"},          {"svg", "image/svg+xml"},
      {"json", "application/json"}, {"map", "application/json"},  {"webmanifest", "application/manifest+json"},
      {"woff2", "font/woff2"},      {"woff", "font/woff"},        {"ttf", "font/ttf"},
      {"otf", "font/otf"},          {"png", "image/png"},         {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"gif", "image/gif"},         {"webp", "image/webp"},
      {"avif", "image/avif"},       {"ico", "image/x-icon"},      {"txt", "text/plain"},
      {"xml", "application/xml"},   {"wasm", "application/wasm"}, {"mp3", "audio/mpeg"},
      {"ogg", "audio/ogg"},         {"wav", "audio/wav"},         {"mp4", "video/mp4"},
      {"webm", "video/webm"},       {"pdf", "application/pdf"},
  };
  auto it = kByExtension.find(lower(name.substr(dot + 1)));
  return it == kByExtension.end() ? "application/octet-stream" : it->second;
}

// One trailing slash is dropped before decoding, then one leading slash after it. So /students/
// becomes students and is tried as /students, /students.html, /students/index.html and
// /index.html, in that order.
AssetResult asset_lookup(const WebAssetTable& table, std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string p = percent_decode_lossy(path);
  if (p.empty()) {
    p = "index.html";
  } else if (p.front() == '/') {
    p.erase(0, 1);
  }
  const std::string tries[] = {"/" + p, "/" + p + ".html", "/" + p + "/index.html", "/index.html"};
  for (const std::string& key : tries) {
    const std::string_view* compressed = table.find(key);
    if (!compressed) continue;
    auto bytes = decompress(*compressed);
    if (!bytes) continue;  // a damaged entry counts as missing
    AssetResult result;
    result.ok = true;
    // The type is worked out before the bytes are moved away, and from the requested path rather
    // than the key.
    result.asset.content_type = content_type_for(p, *bytes);
    result.asset.bytes = std::move(*bytes);
    result.asset.path = key;
    return result;
  }
  AssetResult missing;
  missing.error = "No embedded file answers /" + p + ": the page document /index.html is missing from this build.";
  return missing;
}

ServedFile serve_embedded_file(const WebAssetTable& table, std::string_view address) {
  address = address.substr(0, std::min(address.find_first_of("?#"), address.size()));
  std::string_view path = "/";
  if (!address.empty() && address.front() == '/') {
    path = address;
  } else if (lower(address.substr(0, kPageOrigin.size())) == kPageOrigin) {
    const std::string_view rest = address.substr(kPageOrigin.size());
    if (rest.empty() || rest.front() == '/') path = rest;  // else another host: the root
  }
  AssetResult found = asset_lookup(table, path);
  ServedFile answer;
  if (found.ok) {
    answer.status = 200;
    answer.headers = {{"Content-Type", found.asset.content_type},
                      {"Access-Control-Allow-Origin", std::string(kPageOrigin)}};
    answer.body = std::move(found.asset.bytes);
  } else {
    answer.status = 500;
    answer.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", std::string(kPageOrigin)}};
    answer.body = std::move(found.error);
  }
  return answer;
}

}  // namespace crm::shell
