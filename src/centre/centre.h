// The centre's client and sign-in at the centre.
#pragma once
#include <optional>
#include <string>

#include "db/app.h"

namespace crm {

json centre_op(App& app, const std::string& op, const json& args, const std::optional<std::string>& token);

}  // namespace crm
