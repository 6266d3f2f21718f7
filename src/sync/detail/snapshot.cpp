/*
 * Maps the centre's data about a lead onto local rows and values. The stage and activity routines
 * query the caller's database, and only the stage routine writes, adding a stage it can't find.
 * The name, phone and contact routines work on their arguments alone, and the contact object gets
 * its two names from the name splitter.
 */
#include "sync/detail/snapshot.h"

#include <cstdlib>

#include "core/leads.h"
#include "db/clock.h"
#include "db/lead_view.h"
#include "db/members.h"
#include "db/text.h"
#include "sync/detail/outbox.h"
#include "sync/detail/requests.h"

namespace crm {

std::optional<int64_t> ensure_local_stage(Db& db, const json& stage) {
  if (!stage.is_object()) return std::nullopt;
  const std::optional<int64_t> id = as_whole(stage.value("id", json(nullptr)));
  if (!id) return std::nullopt;
  // The centre's number is kept as decimal text, so 12 is looked up and stored as "12"; a later
  // call with the same number finds the row inserted below.
  const std::string reference = std::to_string(*id);
  if (auto found = local_id_of(db, "stages", reference)) return found;
  const std::string category = text_or_empty(stage, "category");
  // An empty table gives position 1, and a highest position of 6 gives 7.
  const int64_t position = query_int(db, "SELECT COALESCE(MAX(position), 0) + 1 FROM stages");
  return insert_row(db, "stages",
                    {{"key", text_or_empty(stage, "slug")},
                     {"name", text_or_empty(stage, "name")},
                     {"position", position},
                     {"kind", category == "won"    ? "won"
                              : category == "lost" ? "lost"
                                                   : "open"},
                     {"color", "var(--c-subtle)"},
                     {"probability", 0},
                     {"sla_hours", nullptr},
                     {"external_id", reference}});
}

// For example, "  Anna Maria  Lee " gives "Anna" and "Maria Lee".
std::pair<std::string, std::string> split_full_name(const std::string& text) {
  std::string first, rest;
  size_t i = 0;
  bool had_first = false;
  while (i < text.size()) {
    while (i < text.size() && space_len(text, i)) i += space_len(text, i);
    const size_t start = i;
    while (i < text.size() && !space_len(text, i)) ++i;
    // Only trailing blanks were left; going on would add an empty word, and with it a stray blank,
    // to the rest.
    if (i == start) break;
    const std::string word = text.substr(start, i - start);
    if (!had_first) {
      first = word;
      had_first = true;
    } else {
      if (!rest.empty()) rest += ' ';
      rest += word;
    }
  }
  return {first, rest};
}

std::string normalise_phone(const std::string& text) {
  // One digit anywhere is enough to hand over the whole text; "n/a" gives an empty phone.
  for (char c : text)
    if (c >= '0' && c <= '9') return normalise_lead_phone(text);
  return "";
}

json lead_contact(const std::string& full_name, const std::string& phone, const std::optional<std::string>& email) {
  const auto [first, last] = split_full_name(full_name);
  return {
      {"first_name", first}, {"last_name", last}, {"phone", phone}, {"email", email ? json(*email) : json(nullptr)}};
}

bool extra_names_parent(const std::optional<json>& extra) {
  if (!extra || !extra->is_object()) return false;
  return text_or_empty(*extra, "contact_kind") == "parent" && !trim(text_or_empty(*extra, "contact_name")).empty();
}

std::optional<int64_t> match_unsynced_activity(Db& db, int64_t lead_id, const std::string& kind,
                                               const std::string& time, const std::string& body,
                                               const std::optional<std::string>& target) {
  const std::optional<int64_t> at = parse_instant(time, InstantForm::Rfc3339);
  const std::string wanted = first_chars(body, 40);
  for (const json& candidate : query_rows(db,
                                          "SELECT id, body, created_at, meta_json FROM activities WHERE lead_id = ?1 "
                                          "AND kind = ?2 AND external_id IS NULL ORDER BY id DESC LIMIT 20",
                                          {lead_id, kind})) {
    const std::optional<int64_t> made = parse_instant(text_or_empty(candidate, "created_at"), InstantForm::Rfc3339);
    // An unreadable time on either side rules the candidate out. The limit is inclusive: 900
    // seconds apart still matches, 901 does not.
    if (!at || !made || std::llabs(*at - *made) > 900) continue;
    if (target) {
      const json& meta = candidate.contains("meta") ? candidate["meta"] : json(nullptr);
      const bool has_to = meta.is_object() && meta.contains("to") && meta["to"].is_string();
      // An activity that records no target stage matches only an empty target.
      if (has_to ? meta["to"].get<std::string>() != *target : !target->empty()) continue;
    } else if (kind != "created" && kind != "call" && first_chars(text_or_empty(candidate, "body"), 40) != wanted) {
      continue;
    }
    // Rows come with the highest id first, so the first to pass is the newest match.
    if (auto id = as_whole(candidate["id"])) return id;
  }
  return std::nullopt;
}

}  // namespace crm
