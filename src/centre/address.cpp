/*
 * Turns the text a person types into one canonical centre address, and carries that address to and
 * from JSON. normalise_centre_address works in a fixed order: it completes the scheme, lets
 * libcurl parse the result, then rebuilds the origin from scheme, host and port alone, so a typed
 * path or query is dropped. The loopback test serves twice, first on the raw text to choose a
 * missing scheme, then on the final host to decide whether plain http may stay. Nothing is stored
 * between calls, and a refusal is thrown as an error.
 */
#include "centre/address.h"

#include <curl/curl.h>

#include <memory>

#include "db/error.h"
#include "db/text.h"

namespace crm {

const char* const kExampleCentreHost = "learn.example-academy.uz";

namespace {

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

ApiError unreadable_address() {
  return invalid_error(std::string("That does not look like a centre's address. Write it like ") + kExampleCentreHost +
                       ".");
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// A part the URL lacks, such as a port nobody typed, gives none. curl allocates the text, so it is
// copied and freed here.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

}  // namespace

bool is_loopback_centre_host(const std::string& host) {
  // Compares exactly, so the host must already be in lower case; the leading dot keeps
  // "mylocalhost" out.
  return host == "localhost" || host == "127.0.0.1" || ends_with(host, ".localhost");
}

json CentreAddress::to_json() const {
  return {{"origin", origin}, {"host", host}, {"base", base}, {"slug", slug}, {"name", name}, {"timezone", timezone}};
}

CentreAddress CentreAddress::from_json(const json& record) {
  auto text = [&](const char* key) {
    if (!record.is_object()) return std::string();
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  return {text("origin"), text("host"), text("base"), text("slug"), text("name"), text("timezone")};
}

CentreAddress normalise_centre_address(const std::string& typed) {
  // 1. Trim, then drop every trailing "/".
  std::string text = trim(typed);
  while (!text.empty() && text.back() == '/') text.pop_back();
  text = trim(text);
  // 2.
  if (text.empty())
    throw invalid_error(std::string("Write your centre's address, for example ") + kExampleCentreHost + ".");
  // 3. A scheme in front when none was typed.
  if (text.find("://") == std::string::npos) {
    // "localhost:8080/x" is cut to "localhost" for the test only; the scheme goes before the whole
    // text.
    const size_t cut = text.find_first_of(":/");
    const std::string host = ascii_lower(cut == std::string::npos ? text : text.substr(0, cut));
    text = (is_loopback_centre_host(host) ? "http://" : "https://") + text;
  }
  // 4. Parse; only http and https with a host.
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    throw unreadable_address();
  const std::string scheme = ascii_lower(url_part(url.get(), CURLUPART_SCHEME).value_or(""));
  if (scheme != "http" && scheme != "https") throw unreadable_address();
  // When libcurl cannot give the ASCII form, the host is taken as it was parsed.
  auto host_part = url_part(url.get(), CURLUPART_HOST, CURLU_PUNYCODE);
  if (!host_part) host_part = url_part(url.get(), CURLUPART_HOST);
  if (!host_part || host_part->empty()) throw unreadable_address();
  std::string host = ascii_lower(*host_part);
  // 5. The apps' prefixes, each tested once, in this order.
  for (const std::string prefix : {"vendrel.", "tamsel.", "pallock."}) {
    // "vendrel.school.uz" becomes "school.uz", but "vendrel.uz" stays whole because no dot would
    // be left after the prefix.
    if (host.rfind(prefix, 0) == 0 && host.find('.', prefix.size()) != std::string::npos)
      host = host.substr(prefix.size());
  }
  // 6. Only a loopback name may stay on plain http.
  const std::string final_scheme = is_loopback_centre_host(host) ? scheme : "https";
  // 7. The port, unless it is the default of the typed scheme, and never 443 under https.
  std::optional<std::string> port = url_part(url.get(), CURLUPART_PORT);
  if (port && ((scheme == "http" && *port == "80") || (scheme == "https" && *port == "443"))) port.reset();
  if (port && final_scheme == "https" && *port == "443") port.reset();
  // 8.
  CentreAddress address;
  address.host = host;
  address.origin = final_scheme + "://" + host + (port ? ":" + *port : "");
  address.base = address.origin + "/api/v1";
  return address;
}

}  // namespace crm
