#include "insight/insight.h"

namespace crm {

json calls_op(OpContext& /*ctx*/, const std::string& op, const json& /*args*/) { throw unknown_operation(op); }

json call_queue(Db& /*db*/, std::optional<int64_t> /*owner_id*/) { return json::array(); }

}  // namespace crm
