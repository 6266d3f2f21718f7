#include "core/core.h"

namespace crm {

json core_op(OpContext& ctx, const std::string& op, const json& /*args*/) {
  if (op == "auth.me") return ctx.user ? *ctx.user : json(nullptr);
  throw unknown_operation(op);
}

}  // namespace crm
