// The staff feed: the centre's owner options as local users.
#include <set>

#include "db/clock.h"
#include "db/lead_view.h"
#include "db/members.h"
#include "db/text.h"
#include "sync/detail/pulling.h"
#include "sync/detail/requests.h"
#include "sync/principal.h"
#include "sync/pull/detail/apply.h"

namespace crm {

namespace {

// Gives 0 or 1, as centre_keys holds one row per user. The feed uses it to tell people who signed
// in on this device from those it only lists.
int64_t centre_keys_of(Db& db, int64_t user_id) {
  return query_int(db, "SELECT COUNT(*) FROM centre_keys WHERE user_id = ?1", {user_id});
}

// ASCII letters and digits, and every character beyond ASCII that is not white space, make
// up words; everything else parts them.
bool is_word_byte(const std::string& text, size_t i) {
  // Plain char may be signed; without the cast, bytes from 0x80 up could be negative and miss the
  // test below.
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (c >= 0x80) return space_len(text, i) == 0;
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

// Compares whole words, not substrings: "Co-Director" splits into "co" and "director" and matches,
// while "Directorate" does not.
bool title_names_leadership(const std::string& title) {
  // Entries must be in lower case, because the title is lowered before the lookup.
  static const std::set<std::string> kWords = {"director", "ceo", "owner", "direktor", "директор", "rahbar"};
  const std::string lowered = lower_text(title);
  size_t i = 0;
  while (i < lowered.size()) {
    if (!is_word_byte(lowered, i)) {
      const size_t blank = space_len(lowered, i);
      // Skips a whole multi-byte space at once, and at least one byte otherwise, so the loop
      // always moves on.
      i += blank ? blank : 1;
      continue;
    }
    const size_t start = i;
    while (i < lowered.size() && is_word_byte(lowered, i)) ++i;
    if (kWords.count(lowered.substr(start, i - start))) return true;
  }
  return false;
}

// Works in two passes: the first updates or inserts each listed person and collects their
// references in seen, the second switches off active centre users who are not in seen.
void apply_centre_accounts(Db& db, const std::vector<json>& owner_options, RowSkips* skips) {
  std::set<std::string> seen;
  for (const json& option : owner_options) {
    if (!option.is_object()) continue;
    const json& kind = option.contains("principal_kind") ? option["principal_kind"] : json(nullptr);
    const std::optional<int64_t> id =
        as_whole(option.contains("principal_id") ? option["principal_id"] : json(nullptr));
    if (!kind.is_string() || !id) continue;
    const std::string ref = principal_reference_text(kind.get<std::string>(), *id);
    // A person whose row cannot be written stays as they are, never switched off for it.
    seen.insert(ref);
    apply_one_row(db, skips, "staff " + ref, [&] {
      const std::string title = trim(text_or_empty(option, "account_type_name"));
      const std::string role = title_names_leadership(title) ? "admin" : "agent";
      const std::string name = text_or_empty(option, "display_name");
      if (const std::optional<int64_t> found = local_id_of(db, "users", ref)) {
        // Username, phone, email and goals are left out, so the feed does not overwrite them for a
        // person already known.
        json row = {{"full_name", name}, {"title", title}, {"active", true}};
        // A person signed in on this device keeps the role the sign-in gave.
        if (centre_keys_of(db, *found) < 1) row["role"] = role;
        update_row(db, "users", *found, row);
      } else {
        // The empty password hash marks no password of its own; apply_centre_principal later finds
        // this row by external_id and fills in the real one.
        insert_row(db, "users",
                   {{"username", unique_username(db, kind.get<std::string>() + "-" + std::to_string(*id))},
                    {"password_hash", ""},
                    {"full_name", name},
                    {"role", role},
                    {"title", title},
                    {"phone", ""},
                    {"email", ""},
                    {"active", true},
                    {"daily_call_goal", 20},
                    {"monthly_enrol_goal", 10},
                    {"created_at", now_iso()},
                    {"external_id", ref}});
      }
    });
  }
  // An empty list switches nobody off.
  if (owner_options.empty()) return;
  // Users without an external_id were made locally and are not touched, whatever the list says.
  for (const json& user :
       query_rows(db, "SELECT id, external_id FROM users WHERE external_id IS NOT NULL AND active = 1")) {
    const std::optional<int64_t> id = as_whole(user["id"]);
    if (!id || !user["external_id"].is_string()) continue;
    if (seen.count(user["external_id"].get<std::string>())) continue;
    // A person who has signed in on this device stays active even when the list leaves them out.
    if (centre_keys_of(db, *id) < 1) execute_sql(db, "UPDATE users SET active = 0 WHERE id = ?1", {*id});
  }
}

}  // namespace crm
