// The application state shared by the window, the crm command, the bridge and the
// background threads. Lock order: db_mutex before ws_mutex, never the reverse.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/read_pool.h"
#include "db/sql.h"

namespace crm {

struct WorkspaceState {
  std::string mode;  // "new", "sample" or "centre"; empty counts as "new"
  std::vector<int64_t> ended_centre_sessions;
  std::optional<json> centre;  // the linked centre's address record
  std::map<int64_t, std::string> centre_keys;
};

struct App {
  std::string data_dir;
  std::mutex db_mutex;
  std::atomic<int> desk_waiting{0};  // desk operations waiting for db_mutex (db/step_lock.h)
  Db db;                             // the one connection that writes; used under db_mutex
  ReadPool readers;                  // for the operations that only read; each lease is one caller's
  std::mutex ws_mutex;
  WorkspaceState ws;
};

// What a locked dispatcher receives besides the operation and its arguments.
struct OpContext {
  std::optional<json> user;  // the users row without password_hash
  Db& db;
  App& app;
  // Digest of the token the user was found by (empty without one), so that an operation
  // can end a person's other sessions and keep the calling one.
  std::string session_digest = {};
};

}  // namespace crm
