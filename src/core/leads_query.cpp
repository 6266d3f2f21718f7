// The leads register (one filtered, sorted page and the total) and the tags in use.
// Filters are forgiving: a key in another form counts as absent. Search texts and sort
// keys never reach the SQL text: the one as bound parameters, the other through a fixed map.
#include <algorithm>

#include "core/leads.h"
#include "db/clock.h"
#include "db/lead_view.h"

namespace crm {

std::vector<std::string> collect_json_texts(const json& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const json& m : array)
    if (m.is_string()) out.push_back(m.get<std::string>());
  return out;
}

std::vector<int64_t> collect_json_ints(const json& array) {
  std::vector<int64_t> out;
  if (!array.is_array()) return out;
  for (const json& m : array)
    if (auto v = as_whole(m)) out.push_back(*v);
  return out;
}

std::string tag_like_pattern(const std::string& tag) {
  std::string bare;
  for (char c : tag)
    if (c != '"') bare.push_back(c);
  return "%\"" + bare + "\"%";
}

namespace {

const json* arg_of(const json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

std::vector<std::string> texts_arg(const json& args, const char* key) {
  const json* v = arg_of(args, key);
  return v ? collect_json_texts(*v) : std::vector<std::string>{};
}

std::vector<int64_t> ints_arg(const json& args, const char* key) {
  const json* v = arg_of(args, key);
  return v ? collect_json_ints(*v) : std::vector<int64_t>{};
}

// A day count far beyond any record keeps days_ago clear of overflow.
constexpr int64_t kMaxDays = 365000;

std::string days_back(int64_t n) { return days_ago(std::clamp<int64_t>(n, 0, kMaxDays)); }

struct Filter {
  std::string where;
  Params params;
};

Filter build_filter(const json& args) {
  std::vector<std::string> conds;
  Params params;
  auto in_list = [&](const std::string& column, const auto& values) {
    if (values.empty()) return;
    conds.push_back(column + " IN (" + placeholders(values.size()) + ")");
    for (const auto& v : values) params.emplace_back(v);
  };

  if (auto q = arg_text(args, "q")) {
    std::string rest;
    std::string digits;
    for (char c : *q) {
      if (c != '%') rest.push_back(c);
      if (c >= '0' && c <= '9') digits.push_back(c);
    }
    const std::string pattern = "%" + rest + "%";
    std::string cond =
        "(l.full_name LIKE ? OR l.student_name LIKE ? OR l.email LIKE ? OR l.tags_json LIKE ? OR l.district LIKE ?";
    for (int i = 0; i < 5; ++i) params.emplace_back(pattern);
    if (digits.size() >= 3) {
      cond += " OR replace(replace(l.phone, '+', ''), ' ', '') LIKE ?";
      params.emplace_back("%" + digits + "%");
    }
    conds.push_back(cond + ")");
  }
  in_list("s.key", texts_arg(args, "stage_keys"));
  if (auto kind = arg_text(args, "stage_kind")) {
    conds.push_back("s.kind = ?");
    params.emplace_back(*kind);
  }
  in_list("l.source_id", ints_arg(args, "source_ids"));
  in_list("l.course_id", ints_arg(args, "course_ids"));
  const json* unassigned = arg_of(args, "unassigned");
  if (unassigned && unassigned->is_boolean() && unassigned->get<bool>()) {
    conds.push_back("l.owner_id IS NULL");
  } else if (auto owner = arg_int(args, "owner_id")) {
    conds.push_back("l.owner_id = ?");
    params.emplace_back(*owner);
  }
  in_list("l.temperature", texts_arg(args, "temperature"));
  if (auto tags = texts_arg(args, "tags"); !tags.empty()) {
    std::string cond = "(";
    for (size_t i = 0; i < tags.size(); ++i) {
      cond += i ? " OR l.tags_json LIKE ?" : "l.tags_json LIKE ?";
      params.emplace_back(tag_like_pattern(tags[i]));
    }
    conds.push_back(cond + ")");
  }
  if (auto n = arg_int(args, "created_days")) {
    conds.push_back("l.created_at >= ?");
    params.emplace_back(days_back(*n));
  }
  if (auto n = arg_int(args, "silent_days")) {
    conds.push_back("COALESCE(l.last_contact_at, l.created_at) < ?");
    params.emplace_back(days_back(*n));
  }

  Filter f;
  for (size_t i = 0; i < conds.size(); ++i) f.where += (i ? " AND " : " WHERE ") + conds[i];
  f.params = std::move(params);
  return f;
}

const char* const UNREAD_SQL =
    "(SELECT COUNT(*) FROM messages m WHERE m.lead_id = l.id AND m.direction = 'in' AND m.seen = 0)";
const char* const OPEN_TASKS_SQL = "(SELECT COUNT(*) FROM tasks t WHERE t.lead_id = l.id AND t.done_at IS NULL)";

struct SortExpr {
  std::string expr;
  // Columns declared NOT NULL never sort as NULL, so their order needs no NULL test,
  // which lets an index give the order.
  bool nullable;
};

SortExpr sort_expression(const std::string& key) {
  static const std::map<std::string, SortExpr> exprs = {
      {"score", {"l.score", false}},
      {"value", {"l.value", false}},
      {"phone", {"l.phone", false}},
      {"student_age", {"l.student_age", true}},
      {"created_at", {"l.created_at", false}},
      {"updated_at", {"l.updated_at", false}},
      {"next_action_at", {"l.next_action_at", true}},
      {"last_contact_at", {"l.last_contact_at", true}},
      {"stage_changed_at", {"l.stage_changed_at", false}},
      {"full_name", {"l.full_name COLLATE NOCASE", false}},
      {"student_name", {"l.student_name COLLATE NOCASE", true}},
      {"district", {"l.district COLLATE NOCASE", true}},
      {"stage", {"s.position", false}},
      {"stage_key", {"s.position", false}},
      {"stage_name", {"s.position", false}},
      {"owner", {"u.full_name COLLATE NOCASE", true}},
      {"owner_name", {"u.full_name COLLATE NOCASE", true}},
      {"source", {"so.name COLLATE NOCASE", true}},
      {"source_name", {"so.name COLLATE NOCASE", true}},
      {"course", {"c.name COLLATE NOCASE", true}},
      {"course_name", {"c.name COLLATE NOCASE", true}},
      {"temperature", {"CASE l.temperature WHEN 'hot' THEN 3 WHEN 'warm' THEN 2 ELSE 1 END", false}},
      {"unread", {UNREAD_SQL, false}},
      {"open_tasks", {OPEN_TASKS_SQL, false}},
  };
  auto it = exprs.find(key);
  return it == exprs.end() ? SortExpr{"l.created_at", false} : it->second;
}

std::string order_clause(const json& args) {
  std::string sort = arg_text(args, "sort").value_or("-created_at");
  std::string direction = "ASC";
  if (!sort.empty() && sort[0] == '-') {
    direction = "DESC";
    sort.erase(0, 1);
  }
  const SortExpr e = sort_expression(sort);
  std::string out = " ORDER BY ";
  if (e.nullable) out += "(" + e.expr + ") IS NULL, ";
  return out + e.expr + " " + direction + ", l.id DESC";
}

}  // namespace

json list_leads(Db& db, const json& args) {
  Filter filter = build_filter(args);
  const int64_t total =
      query_int_values(db, "SELECT COUNT(*) FROM leads l JOIN stages s ON s.id = l.stage_id" + filter.where, filter.params);

  int64_t limit = 50;
  if (auto l = arg_int(args, "limit")) limit = std::clamp<int64_t>(*l, 1, 2000);
  int64_t offset = 0;
  if (auto o = arg_int(args, "offset"); o && *o > 0) offset = *o;

  // The page's ids are chosen first, so the view's counters are computed for one page only.
  const std::string order = order_clause(args);
  const std::string page_ids =
      "SELECT l.id FROM leads l JOIN stages s ON s.id = l.stage_id LEFT JOIN sources so ON so.id = l.source_id LEFT "
      "JOIN courses c ON c.id = l.course_id LEFT JOIN users u ON u.id = l.owner_id" +
      filter.where + order + " LIMIT ? OFFSET ?";
  Params params = filter.params;
  params.emplace_back(limit);
  params.emplace_back(offset);
  std::vector<json> items =
      query_rows_values(db, std::string(LEAD_SELECT) + " WHERE l.id IN (" + page_ids + ")" + order, params);
  return json{{"items", std::move(items)}, {"total", total}};
}

TextCounts collect_text_counts(const std::map<std::string, int64_t>& counts) {
  return TextCounts(counts.begin(), counts.end());
}

void sort_text_counts(TextCounts& pairs) {
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
}

json list_lead_tags(OpContext& ctx, const json&) {
  std::map<std::string, int64_t> counts;
  for (const json& row : query_rows(ctx.db, "SELECT tags_json FROM leads WHERE tags_json != '[]'"))
    for (const std::string& tag : collect_json_texts(row["tags"])) ++counts[tag];
  TextCounts pairs = collect_text_counts(counts);
  sort_text_counts(pairs);
  json out = json::array();
  for (auto& [tag, count] : pairs) out.push_back({{"tag", tag}, {"count", count}});
  return out;
}

}  // namespace crm
