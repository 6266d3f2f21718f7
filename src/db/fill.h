// Template filling ({{name}}, {{course}}, ...) and the small formatting routines.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "db/sql.h"
#include "db/text.h"

namespace crm {

std::string fill_template(Db& db, const std::string& text, int64_t lead_id, std::optional<int64_t> acting_user);
// The same with the lead's view (lead_by_id) already read.
std::string fill_template_for(Db& db, const std::string& text, const json& lead, std::optional<int64_t> acting_user);
void fill_record_fields(Db& db, json& value, const std::vector<std::string>& fields, int64_t lead_id,
                        std::optional<int64_t> acting_user);
std::string format_som(int64_t amount);

}  // namespace crm
