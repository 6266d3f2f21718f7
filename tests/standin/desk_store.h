// The centre's desk records as a centre with the desk service keeps them, for tests: what
// is posted to /desk/records/ is numbered and handed out again by the records feed,
// `page_size` records after `after` at a time. A test may add records of other devices
// itself, numbering them with ++seq, or set `post_reply` to answer the posts its own way.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "standin/standin.h"

namespace crm::standin {

struct DeskStore {
  std::mutex mutex;
  json records = json::array();
  int64_t seq = 0;
  // Answers a post of the given records instead of storing them; none: stored, 200.
  std::function<std::optional<Reply>(const json& records)> post_reply;

  void serve(Centre& centre) {
    centre.on("POST", "/api/v1/desk/records/", Handler([this](const Request& r) { return post(r); }));
    centre.on("GET", "/api/v1/desk/records/", Handler([this](const Request& r) { return page(r); }));
  }
  // Adds a record as another device would have posted it.
  void add(json record) {
    std::lock_guard<std::mutex> lock(mutex);
    record["seq"] = ++seq;
    records.push_back(std::move(record));
  }

  Reply post(const Request& r) {
    const json posted = r.json_body().value("records", json::array());
    if (post_reply)
      if (std::optional<Reply> reply = post_reply(posted)) return *reply;
    std::lock_guard<std::mutex> lock(mutex);
    for (json record : posted) {
      record["seq"] = ++seq;
      records.push_back(record);
    }
    return Reply::data({{"saved", records.size()}});
  }
  Reply page(const Request& r) {
    std::lock_guard<std::mutex> lock(mutex);
    const int64_t after = query_number(r.query, "after", 0);
    const int64_t size = query_number(r.query, "page_size", 500);
    json page = json::array();
    bool more = false;
    for (const json& record : records) {
      if (record["seq"].get<int64_t>() <= after) continue;
      if (int64_t(page.size()) == size) {
        more = true;
        break;
      }
      page.push_back(record);
    }
    Reply reply = Reply::data(page);
    reply.envelope["pagination"] = {{"has_more", more},
                                    {"next_after", page.empty() ? after : page.back()["seq"].get<int64_t>()}};
    return reply;
  }

  static int64_t query_number(const std::string& query, const std::string& name, int64_t fallback) {
    size_t at = 0;
    while (at <= query.size()) {
      const size_t end = std::min(query.find('&', at), query.size());
      const std::string pair = query.substr(at, end - at);
      if (pair.rfind(name + "=", 0) == 0) return std::stoll(pair.substr(name.size() + 1));
      at = end + 1;
    }
    return fallback;
  }
};

}  // namespace crm::standin
