// The stand-in centre as a program: serves a fixture on 127.0.0.1 and prints each request.
//   orrinvale-standin-centre [--port N] [--fixture FILE] [--tls-cert PEM --tls-key PEM]
// A test that runs it in another process changes it through two routes of its own:
// POST /__standin/routes adds the routes of a fixture object, and GET /__standin/journal
// lists every other request received (method, path, query, body).
#include <csignal>
#include <fstream>
#include <iostream>
#include <thread>

#include "standin.h"

namespace {
const char* const kControl = "/__standin/";
bool is_control(const crm::standin::Request& r) { return r.path.rfind(kControl, 0) == 0; }
}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string fixture_file, cert, key;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--port") port = std::atoi(next().c_str());
    else if (arg == "--fixture") fixture_file = next();
    else if (arg == "--tls-cert") cert = next();
    else if (arg == "--tls-key") key = next();
    else {
      std::cerr << "usage: orrinvale-standin-centre [--port N] [--fixture FILE] [--tls-cert PEM --tls-key PEM]\n";
      return 2;
    }
  }
  crm::standin::json fixture = crm::standin::json::object();
  if (!fixture_file.empty()) {
    std::ifstream in(fixture_file);
    fixture = crm::standin::json::parse(in, nullptr, false);
    if (fixture.is_discarded()) {
      std::cerr << "the fixture is not JSON: " << fixture_file << "\n";
      return 2;
    }
  }
  std::optional<crm::standin::Centre::Tls> tls;
  if (!cert.empty()) tls = crm::standin::Centre::Tls{cert, key};
  try {
    crm::standin::Centre centre(fixture, port, tls);
    centre.on("POST", kControl + std::string("routes"),
              crm::standin::Handler([&centre](const crm::standin::Request& r) {
                const crm::standin::json added = r.json_body();
                if (!added.is_object() || !added.contains("routes") || !added["routes"].is_array())
                  return crm::standin::Reply::refusal(400, "invalid", "Send a fixture object with a routes list.");
                centre.add_routes(added);
                return crm::standin::Reply::data({{"routes", added["routes"].size()}});
              }));
    centre.on("GET", kControl + std::string("journal"), crm::standin::Handler([&centre](const crm::standin::Request&) {
                crm::standin::json list = crm::standin::json::array();
                for (const auto& r : centre.journal())
                  if (!is_control(r))
                    list.push_back({{"method", r.method}, {"path", r.path}, {"query", r.query}, {"body", r.body}});
                return crm::standin::Reply::data(list);
              }));
    std::cout << "stand-in centre on " << centre.origin() << std::endl;
    size_t shown = 0;
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const auto journal = centre.journal();
      for (; shown < journal.size(); ++shown)
        if (!is_control(journal[shown]))
          std::cout << journal[shown].method << " " << journal[shown].path
                    << (journal[shown].query.empty() ? "" : "?" + journal[shown].query) << std::endl;
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
