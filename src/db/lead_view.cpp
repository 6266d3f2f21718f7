#include "db/lead_view.h"

#include <limits>

#include "db/text.h"

namespace crm {

const char* const LEAD_SELECT =
    "SELECT l.*, s.key AS stage_key, s.name AS stage_name, s.kind AS stage_kind, s.color AS stage_color, so.name AS "
    "source_name, so.key AS source_key, c.name AS course_name, u.full_name AS owner_name, (SELECT COUNT(*) FROM "
    "messages m WHERE m.lead_id = l.id AND m.direction = 'in' AND m.seen = 0) AS unread, (SELECT COUNT(*) FROM tasks t "
    "WHERE t.lead_id = l.id AND t.done_at IS NULL) AS open_tasks FROM leads l JOIN stages s ON s.id = l.stage_id LEFT "
    "JOIN sources so ON so.id = l.source_id LEFT JOIN courses c ON c.id = l.course_id LEFT JOIN users u ON u.id = "
    "l.owner_id";

json lead_by_id(Db& db, int64_t id) { return query_row(db, std::string(LEAD_SELECT) + " WHERE l.id = ?1", {id}); }

int64_t stage_id_by_key(Db& db, const std::string& key) {
  auto rows = query_rows(db, "SELECT id FROM stages WHERE key = ?1", {key});
  if (rows.empty()) throw invalid_error("There is no stage `" + key + "`.");
  return as_whole(rows.front()["id"]).value_or(0);
}

std::optional<int64_t> as_whole(const json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
    return std::nullopt;
  return v.get<int64_t>();
}

namespace {
const json* find_arg(const json& args, const std::string& key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

int64_t required_int(const json& args, const std::string& key) {
  if (auto v = arg_int(args, key)) return *v;
  throw invalid_error("`" + key + "` is required.");
}

std::string required_text(const json& args, const std::string& key) {
  if (auto v = arg_text(args, key)) return *v;
  throw invalid_error("`" + key + "` is required.");
}

std::optional<int64_t> arg_int(const json& args, const std::string& key) {
  const json* v = find_arg(args, key);
  return v ? as_whole(*v) : std::nullopt;
}

std::optional<std::string> arg_text(const json& args, const std::string& key) {
  const json* v = find_arg(args, key);
  if (!v || !v->is_string()) return std::nullopt;
  std::string t = trim(v->get<std::string>());
  if (t.empty()) return std::nullopt;
  return t;
}

std::vector<int64_t> arg_ids(const json& args, const std::string& key) {
  std::vector<int64_t> out;
  const json* v = find_arg(args, key);
  if (!v || !v->is_array()) return out;
  for (const json& m : *v)
    if (auto id = as_whole(m)) out.push_back(*id);
  return out;
}

}  // namespace crm
