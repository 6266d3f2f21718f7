// What the pull and the push of a lead share: the learner's name in two parts, the phone in
// its stored form, and the local stage of a centre stage. Stage creation runs inside the
// caller's pulling transaction, under the caller's database lock.
#pragma once
#include <optional>
#include <string>
#include <utility>

#include "db/sql.h"

namespace crm {

// The first word, and the other words joined by single blanks (Unicode white space).
std::pair<std::string, std::string> split_full_name(const std::string& text);
// Nine digits get +998, twelve beginning 998 a plus; no digit gives ""; else the text trimmed.
std::string normalise_phone(const std::string& text);
// The local stage of a centre stage object, made when missing; none without an integer id.
std::optional<int64_t> ensure_local_stage(Db& db, const json& stage);

// The centre principal {kind, id} a local user stands for, from its "kind:id" reference.
std::optional<json> user_principal(Db& db, std::optional<int64_t> user_id);
// The local user of a principal reference object, made inactive on the spot when missing;
// none without a text kind and an integer id.
std::optional<int64_t> local_user_for_principal(Db& db, const json& reference);

// The newest of the lead's 20 latest activities of that kind without a centre id that lies
// within 900 s of the time and matches the target stage key (or the body's first 40
// characters; for created and call the time alone).
std::optional<int64_t> match_unsynced_activity(Db& db, int64_t lead_id, const std::string& kind,
                                               const std::string& time, const std::string& body,
                                               const std::optional<std::string>& target);

}  // namespace crm
