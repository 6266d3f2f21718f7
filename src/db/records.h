// Events (the polled feed), notices (messages for people) and the lead timeline.
// Every module writes them through these routines.
#pragma once
#include <optional>
#include <string>

#include "db/sql.h"

namespace crm {

int64_t emit_event(Db& db, const std::string& kind, const std::string& title, const std::string& body,
                   std::optional<int64_t> lead_id, std::optional<int64_t> user_id, bool notify, const json& data);

int64_t add_activity_at(Db& db, int64_t lead_id, std::optional<int64_t> user_id, const std::string& kind,
                        const std::optional<std::string>& direction, const std::string& title, const std::string& body,
                        const json& meta, const std::string& created_at);
int64_t add_activity(Db& db, int64_t lead_id, std::optional<int64_t> user_id, const std::string& kind,
                     const std::optional<std::string>& direction, const std::string& title, const std::string& body,
                     const json& meta);

}  // namespace crm
