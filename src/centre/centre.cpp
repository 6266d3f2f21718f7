#include "centre/centre.h"

namespace crm {

json centre_op(App& /*app*/, const std::string& op, const json& /*args*/,
               const std::optional<std::string>& /*token*/) {
  throw unknown_operation(op);
}

}  // namespace crm
