// What every dispatcher of operations shares: the table entry of an operation, the readers
// What every dispatcher of operations shares: the table entry of an operation, the readers
// of its JSON arguments (db/members.h, included here), and the small routines for record
// changes. Each layer keeps a table of the operations it answers; the router merges them and
// runs each entry as it says (how it runs, whether it is open before sign-in), and every locked
// dispatcher (core_op, flow_op, calls_op, reports_op, ai_op, sample_op) runs its table with
// run_op. Leadership-only operations say so in their entry and nowhere else.
#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/answer.h"
#include "db/app.h"
#include "db/members.h"
#include "db/step_lock.h"

namespace crm {

using Token = std::optional<std::string>;
// A handler returns a value, or the written text of a long answer (db/answer.h).
using OpHandler = std::function<Answer(OpContext&, const json& args)>;
// An operation that takes the database lock itself, for its own short steps.
using WaitHandler = std::function<json(App&, const json& args, const Token& token)>;
// A step before the operation, without the lock: an answer stands for the operation's own.
using BeforeHandler = std::function<std::optional<json>(App&, const json& args, const Token& token)>;

// How the router runs an operation.
enum class OpRun {
  writes,  // on the writing connection under the database lock, one transaction (the handler)
  reads,   // only reads: on a connection of the read pool, one read transaction (the handler)
  waits,   // waits on the centre or on a slow check: `waits` runs without the lock
};

struct OpEntry {
  OpHandler handler = {};
  // Leadership is tested before any argument is read.
  bool leadership = false;
  // Refusal ("invalid: ...") on a device linked to a centre, tested before leadership.
  const char* linked_refusal = nullptr;
  OpRun run = OpRun::writes;
  // Answers before sign-in; every other locked operation needs a signed-in person.
  bool open = false;
  WaitHandler waits = {};
  // Added by a layer above the one that answers the operation (an entry holding only this
  // adds it to the operation of its name when the tables are merged).
  BeforeHandler before = {};
};
// By name; "family.*" is the entry of the names of that family no layer answers.
using OpTable = std::map<std::string, OpEntry>;

// The entry's checks, then its handler; an operation the table lacks (or holds without a
// handler) is an unknown operation.
Answer run_op(const OpTable& table, OpContext& ctx, const std::string& op, const json& args);
Answer run_entry(const OpEntry& entry, OpContext& ctx, const std::string& op, const json& args);

// Runs fn on the writing connection under the database lock inside one savepoint: its writes
// all land when it returns and are all rolled back when it throws (the exception goes on to
// the caller). `as_reader` begins it without the write lock, for work that only reads. A
// background pass lets it go before its next step.
template <typename Fn>
auto run_in_transaction(App& app, Fn&& fn, bool as_reader = false) -> decltype(fn(app.db)) {
  DeskLock lock(app);
  Savepoint sp(app.db, as_reader);
  auto result = fn(app.db);
  sp.commit();
  return result;
}
// Runs fn, which only reads, in one read transaction on a connection of the read pool,
// without the database lock; it sees every write committed before it began. Without a file
// to open again (an in-memory database) it runs as a reader on the writing connection.
Answer read_in_transaction(App& app, const std::function<Answer(Db&)>& fn);

// True when the device is linked to a centre and tracks its changes. A storage failure
// is thrown, so that the guards built on it never fail open.
bool sync_tracking_active(Db& db);

// An optional value as JSON, null when absent.
json opt_json(const std::optional<int64_t>& v);
json opt_json(const std::optional<std::string>& v);

// A new object with the allowed fields the patch holds; {} when it is not an object.
json pick_fields(const json& patch, const std::vector<std::string>& allowed);
// Listed fields holding a blank text become null.
void blank_to_null(json& object, const std::vector<std::string>& fields);
std::optional<int64_t> signed_in_user_id(const OpContext& ctx);
// An untitled event that only makes the screens reload data of its kind.
void emit_change_event(Db& db, const std::string& kind, std::optional<int64_t> lead_id);

}  // namespace crm
