// The operation router: every call of the page, from the crm command or the bridge,
// ends here. Callable from any thread; blocks until the operation is done.
#pragma once
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "db/app.h"

namespace crm {

struct OpAnswer {
  bool ok = true;
  json data;          // the answer when ok
  std::string error;  // the error text when not
};

OpAnswer dispatch_op(App& app, const std::string& op, const json& args, const std::optional<std::string>& token);

// Runs fn under the database lock inside one savepoint: its writes all land when it
// returns and are all rolled back when it throws (the exception goes on to the caller).
// `as_reader` begins it without the write lock, for work that only reads (see Savepoint).
json run_in_transaction(App& app, const std::function<json(Db&)>& fn, bool as_reader = false);

// The answer for an exception that escaped an operation.
OpAnswer answer_for_exception(std::exception_ptr e);

}  // namespace crm
