// The operation router: every call of the page, from the crm command or the bridge,
// ends here. Callable from any thread; blocks until the operation is done.
#pragma once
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

}  // namespace crm
