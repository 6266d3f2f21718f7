// The centre's view of a lead, shared by the pull that writes it and the push that compares
// against it: the local stage for a centre stage, the contact made of a learner's name,
// phone and e-mail, and whether a lead's extras name a parent. Each runs on the caller's
// connection and transaction; none takes a lock.
#pragma once
#include <optional>
#include <string>
#include <utility>

#include "db/sql.h"

namespace crm {

// The local stage bound to a centre stage object {id, slug, name, category}, made at the end
// of the pipeline when missing; none when the object has no integer id.
std::optional<int64_t> ensure_local_stage(Db& db, const json& stage);

// First word, and the other words joined by single blanks; blank text gives two empty names.
std::pair<std::string, std::string> split_full_name(const std::string& text);

// "+998" and nine digits for a number of the country, empty without any digit, else the
// text trimmed.
std::string normalise_phone(const std::string& text);

// {first_name, last_name, phone, email}: e-mail null when there is none.
json lead_contact(const std::string& full_name, const std::string& phone, const std::optional<std::string>& email);

// True when a lead's extras make a named parent the contact.
bool extra_names_parent(const std::optional<json>& extra);

// The newest of the lead's 20 latest activities of that kind without a centre id that lies
// within 900 s of the time and matches the target stage key (or the body's first 40
// characters; for created and call the time alone).
std::optional<int64_t> match_unsynced_activity(Db& db, int64_t lead_id, const std::string& kind,
                                               const std::string& time, const std::string& body,
                                               const std::optional<std::string>& target);

}  // namespace crm
