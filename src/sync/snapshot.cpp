/*
 * Brings values from the centre into local form: names are split, phone numbers written one way,
 * and references to stages, users and activities matched to local rows. Stages and users are
 * looked up by external id first and inserted only when none has it, so a repeated reference leads
 * back to the same row. User references are kept as `kind:id` text, which one function writes and
 * another reads back. The functions work on the Db they are given and take no lock or transaction
 * of their own, so the caller provides both where needed.
 */
#include "sync/snapshot.h"

#include <cstdlib>
#include <limits>

#include "centre/workspace_state.h"
#include "db/clock.h"
#include "db/lead_view.h"
#include "db/text.h"
#include "sync/pulling.h"
#include "sync/push_lead.h"
#include "sync/requests.h"

namespace crm {

// The first word and the remaining words, joined by single spaces: "  Ali  Vali  Karim " gives
// "Ali" and "Vali Karim". One word leaves the second part empty, and blank text gives two empty
// parts.
std::pair<std::string, std::string> split_full_name(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < text.size();) {
    if (const size_t n = space_len(text, i)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A string that was moved from holds no defined text, so it is cleared before the next word.
      word.clear();
      i += n;
    } else {
      word.push_back(text[i++]);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  if (words.empty()) return {"", ""};
  std::string rest;
  for (size_t i = 1; i < words.size(); ++i) rest += (i > 1 ? " " : "") + words[i];
  return {words.front(), rest};
}

// Nine digits get the country code, so "90 123-45-67" becomes "+998901234567"; twelve that start
// with 998 get only the plus. Any other count keeps the text as typed, trimmed, and text without
// digits gives "".
std::string normalise_phone(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits.push_back(c);
  if (digits.empty()) return "";
  if (digits.size() == 9) return "+998" + digits;
  if (digits.size() == 12 && digits.compare(0, 3, "998") == 0) return "+" + digits;
  return trim(text);
}

std::optional<int64_t> ensure_local_stage(Db& db, const json& stage) {
  const std::optional<int64_t> id = whole_member(stage, "id");
  if (!id) return std::nullopt;
  if (auto local = local_id_of(db, "stages", int_text(*id))) return local;
  const std::string category = text_member_of(stage, "category");
  // A new stage goes after the last one; in an empty table it gets position 1.
  const int64_t position = query_int(db, "SELECT COALESCE(MAX(position), 0) + 1 FROM stages");
  return insert_row(db, "stages",
                    {{"key", text_member_of(stage, "slug")},
                     {"name", text_member_of(stage, "name")},
                     {"position", position},
                     {"kind", category == "won" || category == "lost" ? category : "open"},
                     {"color", "var(--c-subtle)"},
                     {"probability", 0},
                     {"sla_hours", nullptr},
                     {"external_id", int_text(*id)}});
}

// Splits the stored reference at its first colon: "staff:12" gives kind "staff" and id 12. A user
// without a reference, or one whose part after the colon is no whole number, gives none.
std::optional<json> user_principal(Db& db, std::optional<int64_t> user_id) {
  if (!user_id) return std::nullopt;
  const std::optional<std::string> reference = external_id_of(db, "users", *user_id);
  if (!reference) return std::nullopt;
  const size_t colon = reference->find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::optional<int64_t> id = decimal_integer(reference->substr(colon + 1));
  if (!id) return std::nullopt;
  return json{{"kind", reference->substr(0, colon)}, {"id", *id}};
}

std::optional<int64_t> local_user_for_principal(Db& db, const json& reference) {
  const std::string kind = text_member_of(reference, "kind");
  const std::optional<int64_t> id = whole_member(reference, "id");
  if (!reference.is_object() || !reference.contains("kind") || !reference["kind"].is_string() || !id)
    return std::nullopt;
  const std::string ref = kind + ":" + int_text(*id);
  if (auto found = local_id_of(db, "users", ref)) return found;
  std::string name = trim(text_member_of(reference, "display_name"));
  // Without a display name, the name is made from the kind's words and the id.
  if (name.empty()) name = words_from_slug(kind) + " " + int_text(*id);
  return insert_row(db, "users",
                    {{"username", unique_username(db, kind + "-" + int_text(*id))},
                     {"password_hash", ""},
                     {"full_name", name},
                     {"role", "agent"},
                     {"title", ""},
                     {"phone", ""},
                     {"email", ""},
                     {"active", false},
                     {"daily_call_goal", 30},
                     {"monthly_enrol_goal", 18},
                     {"created_at", now_iso()},
                     {"external_id", ref}});
}

std::optional<int64_t> match_unsynced_activity(Db& db, int64_t lead_id, const std::string& kind,
                                               const std::string& time, const std::string& body,
                                               const std::optional<std::string>& target) {
  const std::optional<int64_t> at = rfc3339_instant(time);
  const std::string wanted = first_chars(body, 40);
  // Newest first and only among the last 20 of this kind without an external id, so an activity
  // already tied to the centre is not matched again.
  for (const json& candidate : query_rows(db,
                                          "SELECT id, body, created_at, meta_json FROM activities WHERE lead_id = ?1 "
                                          "AND kind = ?2 AND external_id IS NULL ORDER BY id DESC LIMIT 20",
                                          {lead_id, kind})) {
    const std::optional<int64_t> made = rfc3339_instant(text_member_of(candidate, "created_at"));
    // An unreadable time on either side rules the candidate out; otherwise the two may lie up to
    // 900 apart in either direction.
    if (!at || !made || std::llabs(*at - *made) > 900) continue;
    if (target) {
      const json& meta = candidate.contains("meta") ? candidate["meta"] : json(nullptr);
      const bool has_to = meta.is_object() && meta.contains("to") && meta["to"].is_string();
      // With a target given, the body is not compared: the stored `to` must equal it, and an
      // activity without `to` fits only an empty target.
      if (has_to ? meta["to"].get<std::string>() != *target : !target->empty()) continue;
    } else if (kind != "created" && kind != "call" && first_chars(text_member_of(candidate, "body"), 40) != wanted) {
      continue;
    }
    if (auto id = as_whole(candidate["id"])) return id;
  }
  return std::nullopt;
}

}  // namespace crm
