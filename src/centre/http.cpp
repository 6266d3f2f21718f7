/*
 * Sends requests and file uploads to a centre through libcurl and turns each reply into a
 * CentreAnswer. run_centre_request and run_centre_upload take the client for the address from a
 * process-wide map, draw a fresh handle from it, set headers and body, and pass it to perform,
 * which gathers the reply in an Exchange for read_centre_answer. An empty optional means that no
 * usable reply was had, while an HTTP error status still comes back as an answer. Threads share
 * the map, the clients with their locks, and the atomic timeouts; a handle and its Exchange belong
 * to one request.
 */
#include "centre/http.h"

#include <curl/curl.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "centre/workspace_state.h"
#include "db/session.h"

namespace crm {

const char* const kCentreUserAgent = "OrrinvaleCRM/0.2.2 (linux)";

namespace {

// Milliseconds: 6 seconds to connect and 25 for the whole transfer. They are read when a handle is
// made, so a change reaches later requests and leaves running ones alone.
std::atomic<long> g_connect_ms{6000};
std::atomic<long> g_whole_ms{25000};

// Threads that arrive together wait here until libcurl's process-wide set-up has finished, before
// they build a share or a handle.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One client per base address: the shared connection cache, TLS sessions and name cache
// of every request to that centre, so connections are reused across a sync cycle.
class CentreClient {
 public:
  explicit CentreClient(const CentreAddress& address) {
    share_ = curl_share_init();
    // A failed share leaves share_ null; usable() then reports false and centre_client discards
    // the object.
    if (!share_) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CentreClient::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CentreClient::unlock);
    // curl keeps this object's address for the lock callbacks, so a client must never move; its
    // mutex array rules out copying and moving.
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    // A *.localhost centre is reached on this machine without asking the system resolver.
    if (address.host.size() > 10 && address.host.compare(address.host.size() - 10, 10, ".localhost") == 0) {
      std::string port;
      const size_t colon = address.origin.rfind(':');
      if (colon != std::string::npos && colon > address.origin.find("://") + 2) port = address.origin.substr(colon + 1);
      if (port.empty()) port = address.origin.rfind("https", 0) == 0 ? "443" : "80";
      resolve_ = curl_slist_append(nullptr, (address.host + ":" + port + ":127.0.0.1").c_str());
    }
  }
  ~CentreClient() {
    // curl refuses to clean up a share that a handle still uses, so every handle must be gone
    // before its client.
    if (share_) curl_share_cleanup(share_);
    if (resolve_) curl_slist_free_all(resolve_);
  }
  bool usable() const { return share_ != nullptr; }

  // A fresh handle bound to this client's shared caches and settings.
  CURL* handle() const {
    // The caller owns the handle and must clean it up while it still holds the client.
    CURL* curl = curl_easy_init();
    if (!curl) return nullptr;
    curl_easy_setopt(curl, CURLOPT_SHARE, share_);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kCentreUserAgent);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, g_connect_ms.load());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, g_whole_ms.load());
    // Without this libcurl may use signals to time out name look-ups, which does not suit a
    // program with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Asks for HTTP/2 over TLS only; a plain http centre is spoken to in HTTP/1.1.
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    if (resolve_) curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve_);
    return curl;
  }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    // curl names the kind of data it is about to touch, and each kind has its own mutex: names are
    // 3, TLS sessions 4, connections 5. The unlock must work out the same index.
    static_cast<CentreClient*>(self)->locks_[size_t(data) % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CentreClient*>(self)->locks_[size_t(data) % kLocks].unlock();
  }
  static constexpr size_t kLocks = 8;
  std::mutex locks_[kLocks];
  CURLSH* share_ = nullptr;
  curl_slist* resolve_ = nullptr;
};

std::mutex g_clients_mutex;
// Keyed by base. Entries are never removed here, so a stored client and its connections last until
// the program ends.
std::map<std::string, std::shared_ptr<CentreClient>> g_clients;

std::shared_ptr<CentreClient> centre_client(const CentreAddress& address) {
  global_init();
  // Held over both the search and the insertion, so two threads cannot build two clients for one
  // base.
  std::lock_guard<std::mutex> lock(g_clients_mutex);
  auto it = g_clients.find(address.base);
  if (it != g_clients.end()) return it->second;
  auto client = std::make_shared<CentreClient>(address);
  // A client that could not be built is not kept, so the next request tries again.
  if (!client->usable()) return nullptr;
  g_clients.emplace(address.base, client);
  return client;
}

// Filled by the two callbacks below during a transfer, so it must outlive the call to
// curl_easy_perform.
struct Exchange {
  std::string body;
  std::optional<std::string> etag;
};

size_t write_body(char* data, size_t size, size_t count, void* out) {
  // curl may deliver a body in many pieces, hence the append. Returning any count but the one
  // received would make curl abort the transfer.
  static_cast<Exchange*>(out)->body.append(data, size * count);
  return size * count;
}

size_t read_header(char* data, size_t size, size_t count, void* out) {
  const size_t n = size * count;
  // curl passes one header line at a time without a closing zero, so the length is needed.
  std::string line(data, n);
  // A new status line (after a redirect or a 100) starts the headers afresh.
  if (line.rfind("HTTP/", 0) == 0) static_cast<Exchange*>(out)->etag.reset();
  const size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (name == "etag") {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
      size_t start = 0;
      while (start < value.size() && (value[start] == ' ' || value[start] == '\t')) ++start;
      // The quotes stay: a line reading ETag: "abc" is kept as "abc" with both marks, only the
      // blanks before it and the line end being removed.
      static_cast<Exchange*>(out)->etag = value.substr(start);
    }
  }
  return n;
}

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// The characters HTTP allows in a method name, without lower-case letters because the caller has
// already raised them. A space or line break would otherwise split the request line.
bool is_token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '!' || c == '#' ||
         c == '$' || c == '%' || c == '&' || c == '\'' || c == '*' || c == '+' || c == '^' || c == '`' || c == '|' ||
         c == '~';
}

std::string url_encode(CURL* curl, const std::string& text) {
  // The text "a b&c" becomes "a%20b%26c", so a value cannot run into the next query pair.
  char* encoded = curl_easy_escape(curl, text.data(), int(text.size()));
  std::string out = encoded ? encoded : "";
  curl_free(encoded);
  return out;
}

// curl does not copy a header list, so this object must live until the transfer is over; its
// destructor then frees the list.
struct Slist {
  curl_slist* list = nullptr;
  void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
  ~Slist() {
    if (list) curl_slist_free_all(list);
  }
};

std::optional<CentreAnswer> perform(CURL* curl, Exchange& exchange) {
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &read_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  const CURLcode rc = curl_easy_perform(curl);
  // Covers time-outs, refused connections and TLS failures. A 404 or 500 is a completed transfer
  // for curl and goes on to be read.
  if (rc != CURLE_OK) return std::nullopt;
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Checked before the narrowing below, where 65536 would turn into 0.
  if (status <= 0 || status > 65535) return std::nullopt;
  return read_centre_answer(uint16_t(status), exchange.etag, exchange.body);
}

}  // namespace

void set_centre_client_timeouts(std::chrono::milliseconds connect, std::chrono::milliseconds whole) {
  g_connect_ms = long(connect.count());
  g_whole_ms = long(whole.count());
}

CentreAnswer read_centre_answer(uint16_t status, const std::optional<std::string>& etag_header,
                                const std::string& body) {
  CentreAnswer answer;
  answer.status = status;
  if (etag_header) {
    bool visible = true;
    // One character outside tab and 32 to 126 drops the whole ETag; it is never shortened or
    // repaired.
    for (unsigned char c : *etag_header)
      if (!(c == '\t' || (c >= 32 && c <= 126))) visible = false;
    if (visible) answer.etag = *etag_header;
  }
  // The false makes a bad body return a discarded value instead of throwing. An HTML error page
  // thus gives an answer with its status, null data and empty texts.
  json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded()) parsed = nullptr;
  if (parsed.is_object()) {
    // A missing member reads as null, so callers need not tell it from an explicit null.
    auto member = [&](const char* key) { return parsed.contains(key) ? parsed[key] : json(nullptr); };
    answer.data = member("data");
    answer.pagination = member("pagination");
    answer.errors = member("errors");
    // A code of another type, such as a number, is left empty, since get would throw on it.
    if (parsed.contains("code") && parsed["code"].is_string()) answer.code = parsed["code"].get<std::string>();
    if (parsed.contains("message") && parsed["message"].is_string())
      answer.message = parsed["message"].get<std::string>();
  }
  return answer;
}

std::optional<CentreAnswer> run_centre_request(const CentreAddress& address, const std::optional<std::string>& key,
                                               const std::string& method_name, const std::string& path,
                                               const QueryPairs& query, const std::optional<json>& body,
                                               const RequestOptions& options) {
  const std::string method = upper_ascii(method_name);
  if (method.empty()) return std::nullopt;
  for (char c : method)
    if (!is_token_char(c)) return std::nullopt;
  auto client = centre_client(address);
  if (!client) return std::nullopt;
  // Declared after client and therefore destroyed before it, as the share's clean-up requires.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(client->handle(), &curl_easy_cleanup);
  if (!curl) return std::nullopt;

  std::string url = address.base + path;
  if (!query.empty()) {
    url += '?';
    for (size_t i = 0; i < query.size(); ++i) {
      if (i) url += '&';
      url += url_encode(curl.get(), query[i].first) + "=" + url_encode(curl.get(), query[i].second);
    }
  }
  Slist headers;
  headers.add("Accept: application/json");
  const std::string language = accept_language();
  headers.add("Accept-Language: " + (language.empty() ? std::string("en") : language));
  if (key && !key->empty()) headers.add("Authorization: Bearer " + *key);
  // A repeat of the same change must pass the key of its first try, because without one each call
  // makes a fresh UUID.
  if (method != "GET" && method != "HEAD")
    headers.add("Idempotency-Key: " + options.idempotency_key.value_or(new_uuid_v4()));
  if (options.if_match) headers.add("If-Match: " + *options.if_match);
  // curl keeps only a pointer to these bytes, so the string must stay alive and unchanged until
  // perform returns.
  std::string payload;
  // No body at all sends zero bytes, while a body holding JSON null sends the text "null".
  if (body) {
    payload = body->dump();
    headers.add("Content-Type: application/json");
  }
  // Keeps curl from waiting for a "100 Continue" on larger bodies.
  headers.add("Expect:");

  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.list);
  // Replaces the whole-transfer limit set by handle() for this request only; the connect limit
  // stays.
  if (options.timeout) curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, long(options.timeout->count()));
  if (method == "GET") {
    curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  // Setting the fields turns the request into a POST, so this comes after the method choice above
  // and the real name is put back for all others. A DELETE without a body is sent as DELETE with
  // length 0.
  if (body || (method != "GET" && method != "HEAD")) {
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(payload.size()));
    if (method != "POST") curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  Exchange exchange;
  return perform(curl.get(), exchange);
}

std::optional<CentreAnswer> run_centre_upload(const CentreAddress& address, const std::string& key,
                                              const std::string& path,
                                              const std::vector<std::pair<std::string, std::string>>& fields,
                                              const std::string& file_path,
                                              const std::optional<std::string>& idempotency_key) {
  auto client = centre_client(address);
  if (!client) return std::nullopt;
  // Finds a file that cannot be opened before any connection is made; the caller gets the same
  // empty result as for a centre that did not answer.
  if (FILE* probe = std::fopen(file_path.c_str(), "rb")) {
    std::fclose(probe);
  } else {
    return std::nullopt;
  }
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(client->handle(), &curl_easy_cleanup);
  if (!curl) return std::nullopt;
  std::unique_ptr<curl_mime, decltype(&curl_mime_free)> form(curl_mime_init(curl.get()), &curl_mime_free);
  for (const auto& [name, value] : fields) {
    curl_mimepart* part = curl_mime_addpart(form.get());
    curl_mime_name(part, name.c_str());
    // Copied by curl with its length, so a value may hold zero bytes.
    curl_mime_data(part, value.data(), value.size());
  }
  curl_mimepart* file = curl_mime_addpart(form.get());
  curl_mime_name(file, "file");
  // curl reads the file during the transfer and not here, so it must stay in place until perform
  // returns.
  if (curl_mime_filedata(file, file_path.c_str()) != CURLE_OK) return std::nullopt;
  curl_mime_type(file, centre_upload_content_type(file_path).c_str());

  Slist headers;
  headers.add("Accept: application/json");
  headers.add("Authorization: Bearer " + key);
  headers.add("Idempotency-Key: " + idempotency_key.value_or(new_uuid_v4()));
  headers.add("Expect:");
  const std::string url = address.base + path;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.list);
  // Makes the request a POST; curl writes the multipart Content-Type with its boundary itself, so
  // none is among the headers.
  curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, form.get());
  // Two minutes in place of the usual whole-transfer limit, which handle() has already set.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 120000L);
  Exchange exchange;
  return perform(curl.get(), exchange);
}

std::string centre_upload_content_type(const std::string& file_path) {
  static const std::map<std::string, std::string> kTypes = {
      {"m4a", "audio/mp4"},   {"mp3", "audio/mpeg"},        {"wav", "audio/wav"}, {"ogg", "audio/ogg"},
      {"opus", "audio/opus"}, {"webm", "audio/webm"},       {"aac", "audio/aac"}, {"amr", "audio/amr"},
      {"3gp", "audio/3gpp"},  {"json", "application/json"}, {"txt", "text/plain"}};
  const size_t dot = file_path.rfind('.');
  const size_t slash = file_path.rfind('/');
  // A dot before the last slash belongs to a folder: "/tmp/a.b/voice" has no extension, while
  // "/tmp/Call.MP3" goes on as "mp3" and gives "audio/mpeg".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "application/octet-stream";
  std::string ext = file_path.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

}  // namespace crm
