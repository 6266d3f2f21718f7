// The operation router: every call of the page, from the crm command or the bridge,
// ends here. Callable from any thread; blocks until the operation is done.
#pragma once
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "db/app.h"
#include "db/ops.h"

namespace crm {

struct OpAnswer {
  bool ok = true;
  Answer data;        // the answer when ok: a value, or its text already written
  std::string error;  // the error text when not
};

OpAnswer dispatch_op(App& app, const std::string& op, const json& args, const std::optional<std::string>& token);

// Every operation the router answers, merged from the tables of the layers (db/ops.h): each
// entry says how it runs, so the router itself names none.
const OpTable& operations();

// The answer for an exception that escaped an operation.
OpAnswer answer_for_exception(std::exception_ptr e);

}  // namespace crm
