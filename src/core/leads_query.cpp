// The leads register (one filtered, sorted page and the total) and the tags in use.
// Filters are forgiving: a key in another form counts as absent. Search texts and sort
// keys never reach the SQL text: the one as bound parameters, the other through a fixed map.
#include <algorithm>

#include "core/leads.h"
#include "db/clock.h"
#include "db/lead_view.h"
#include "db/ops.h"

namespace crm {

std::string tag_like_pattern(const std::string& tag) {
  std::string bare;
  for (char c : tag)
    if (c != '"') bare.push_back(c);
  return "%\"" + bare + "\"%";
}

namespace {

// A day count far beyond any record keeps days_ago clear of overflow.
constexpr int64_t kMaxDays = 365000;

std::string days_back(int64_t n) { return days_ago(std::clamp<int64_t>(n, 0, kMaxDays)); }

struct Filter {
  std::string where;
  Params params;
  bool indexed = false;  // the search index bounds the leads the filter can match
};

// The search text without "%" (the pattern's wildcard, removed) and its ASCII digits.
std::pair<std::string, std::string> search_parts(const std::string& q) {
  std::string rest, digits;
  for (char c : q) {
    if (c != '%') rest.push_back(c);
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  return {rest, digits};
}

// The characters of UTF-8 text, each a lead byte with its continuation bytes.
std::vector<std::string> utf8_chars(const std::string& text) {
  std::vector<std::string> out;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80 && !out.empty()) out.back().push_back(c);
    else out.emplace_back(1, c);
  }
  return out;
}

// Each index term is one trigram; a longer search is narrowed enough by this many.
constexpr size_t kMaxTrigrams = 24;

// Trigrams of the runs of `text` between "_" (which matches any one character), as an AND
// query; empty when no run has three characters.
std::string all_trigrams(const std::string& text) {
  std::vector<std::string> trigrams;
  std::vector<std::string> run;
  // A chain of trigrams that covers every character of the run (every third one and the
  // last) leaves about the candidates all of them would, with fewer lists for the index to
  // merge; the search condition is tested on every candidate anyway.
  auto flush = [&] {
    auto add = [&](size_t i) {
      const std::string t = run[i] + run[i + 1] + run[i + 2];
      if (trigrams.size() < kMaxTrigrams && std::find(trigrams.begin(), trigrams.end(), t) == trigrams.end())
        trigrams.push_back(t);
    };
    if (run.size() >= 3) {
      for (size_t i = 0; i + 3 <= run.size(); i += 3) add(i);
      if (run.size() % 3) add(run.size() - 3);
    }
    run.clear();
  };
  for (std::string& c : utf8_chars(text)) {
    if (c == "_") flush();
    else run.push_back(std::move(c));
  }
  flush();
  std::string query;
  for (const std::string& t : trigrams) {
    std::string quoted = "\"";
    for (char c : t) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    query += (query.empty() ? "" : " AND ") + quoted + "\"";
  }
  return query;
}

// A search whose candidates exceed this share of the leads is answered by the scan, which
// then costs less than looking every candidate up.
constexpr int64_t kIndexShareDivisor = 4;

// The leads the index finds for the search (a JSON array of ids), or none when the scan is
// cheaper. Read once: the filter then tests only these leads.
std::optional<std::string> indexed_search(Db& db, const std::string& q) {
  auto match = search_index_query(q);
  if (!match) return std::nullopt;
  // Ids are dense enough that the largest stands for the number of leads.
  const int64_t leads = query_int(db, "SELECT COALESCE(MAX(id), 0) FROM leads");
  const int64_t limit = std::max<int64_t>(2000, leads / kIndexShareDivisor);
  const std::vector<int64_t> candidates =
      query_ints(db, "SELECT rowid FROM leads_fts WHERE leads_fts MATCH ?1 LIMIT ?2", {*match, limit + 1});
  if (static_cast<int64_t>(candidates.size()) > limit) return std::nullopt;
  return ids_array(candidates);
}

constexpr size_t kMaxSearchChars = 200;

Filter build_filter(Db& db, const json& args) {
  std::vector<std::string> conds;
  bool indexed = false;
  Params params;
  auto in_list = [&](const std::string& column, const auto& values) {
    if (values.empty()) return;
    conds.push_back(column + " IN (" + placeholders(values.size()) + ")");
    for (const auto& v : values) params.emplace_back(v);
  };

  auto q = arg_text(args, "q");
  // Longer than anyone types; a pattern of a megabyte is more than the search can take.
  if (q && char_count(*q) > kMaxSearchChars)
    throw invalid_error("The search text is longer than " + std::to_string(kMaxSearchChars) + " characters.");
  // A NUL matches nothing: past one, the index and LIKE would read only the text before it.
  if (q && q->find('\0') != std::string::npos) {
    conds.push_back("0");
    q.reset();
  }
  if (q) {
    const auto [rest, digits] = search_parts(*q);
    const std::string pattern = "%" + rest + "%";
    std::string cond =
        "(l.full_name LIKE ? OR l.student_name LIKE ? OR l.email LIKE ? OR l.tags_json LIKE ? OR l.district LIKE ?";
    for (int i = 0; i < 5; ++i) params.emplace_back(pattern);
    if (digits.size() >= 3) {
      // The digits are searched in the phone without "+" and blanks. A phone with neither
      // after its first character is searched as it is: a leading "+" or blank can never be
      // part of a run of digits, and skipping the copy keeps a scan of a large centre quick.
      cond +=
          " OR (CASE WHEN instr(l.phone, ' ') > 0 OR l.phone LIKE '_%+%' THEN replace(replace(l.phone, '+', ''), ' ', "
          "'') ELSE l.phone END) LIKE ?";
      params.emplace_back("%" + digits + "%");
    }
    conds.push_back(cond + ")");
    // The index narrows the leads the condition above is tested on; the answer is the same.
    if (auto candidates = indexed_search(db, *q)) {
      conds.push_back("l.id IN (SELECT value FROM json_each(?))");
      params.emplace_back(*candidates);
      indexed = true;
    }
  }
  in_list("s.key", arg_texts(args, "stage_keys"));
  if (auto kind = arg_text(args, "stage_kind")) {
    conds.push_back("s.kind = ?");
    params.emplace_back(*kind);
  }
  in_list("l.source_id", arg_ids(args, "source_ids"));
  in_list("l.course_id", arg_ids(args, "course_ids"));
  const json* unassigned = find_arg(args, "unassigned");
  if (unassigned && unassigned->is_boolean() && unassigned->get<bool>()) {
    conds.push_back("l.owner_id IS NULL");
  } else if (auto owner = arg_int(args, "owner_id")) {
    conds.push_back("l.owner_id = ?");
    params.emplace_back(*owner);
  }
  in_list("l.temperature", arg_texts(args, "temperature"));
  if (auto tags = arg_texts(args, "tags"); !tags.empty()) {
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
  f.indexed = indexed;
  return f;
}

// How the register orders by one sort key.
struct SortSpec {
  std::string expr;
  // Columns declared NOT NULL never sort as NULL: their order needs no NULL test.
  bool nullable = false;
  // The joined table the expression reads, if any ("so", "c" or "u").
  std::string join;
  // Indexes that give this order when walked (ascending and descending); empty: none.
  std::string index_asc, index_desc;
  bool descending = false;
};

SortSpec spec(std::string expr, bool nullable = false, std::string join = "", std::string index_asc = "",
              std::string index_desc = "") {
  SortSpec s;
  s.expr = std::move(expr);
  s.nullable = nullable;
  s.join = std::move(join);
  s.index_asc = std::move(index_asc);
  s.index_desc = std::move(index_desc);
  return s;
}

SortSpec sort_spec(const json& args) {
  static const std::map<std::string, SortSpec> specs = {
      {"score", spec("l.score", false, "", "leads_score", "leads_score")},
      {"value", spec("l.value", false, "", "leads_value", "leads_value")},
      {"phone", spec("l.phone", false)},
      {"student_age", spec("l.student_age", true)},
      {"created_at", spec("l.created_at", false, "", "leads_created", "leads_created")},
      {"updated_at", spec("l.updated_at", false, "", "leads_updated", "leads_updated")},
      {"next_action_at", spec("l.next_action_at", true, "", "leads_next_action", "leads_next_action_desc")},
      {"last_contact_at", spec("l.last_contact_at", true, "", "leads_last_contact", "leads_last_contact_desc")},
      {"stage_changed_at", spec("l.stage_changed_at", false)},
      {"full_name", spec("l.full_name COLLATE NOCASE", false, "", "leads_name", "leads_name")},
      {"student_name", spec("l.student_name COLLATE NOCASE", true)},
      {"district", spec("l.district COLLATE NOCASE", true)},
      {"stage", spec("s.position", false)},
      {"stage_key", spec("s.position", false)},
      {"stage_name", spec("s.position", false)},
      {"owner", spec("u.full_name COLLATE NOCASE", true, "u")},
      {"owner_name", spec("u.full_name COLLATE NOCASE", true, "u")},
      {"source", spec("so.name COLLATE NOCASE", true, "so")},
      {"source_name", spec("so.name COLLATE NOCASE", true, "so")},
      {"course", spec("c.name COLLATE NOCASE", true, "c")},
      {"course_name", spec("c.name COLLATE NOCASE", true, "c")},
      {"temperature", spec("CASE l.temperature WHEN 'hot' THEN 3 WHEN 'warm' THEN 2 ELSE 1 END", false)},
      {"unread", spec(UNREAD_SQL, false)},
      {"open_tasks", spec(OPEN_TASKS_SQL, false)},
  };
  std::string key = arg_text(args, "sort").value_or("-created_at");
  const bool descending = !key.empty() && key[0] == '-';
  if (descending) key.erase(0, 1);
  auto it = specs.find(key);
  SortSpec spec = it == specs.end() ? specs.at("created_at") : it->second;
  spec.descending = descending;
  return spec;
}

std::string order_clause(const SortSpec& sort) {
  std::string out = " ORDER BY ";
  if (sort.nullable) out += "(" + sort.expr + ") IS NULL, ";
  return out + sort.expr + (sort.descending ? " DESC" : " ASC") + ", l.id DESC";
}

const char* join_for(const std::string& alias) {
  if (alias == "u") return " LEFT JOIN users u ON u.id = l.owner_id";
  if (alias == "so") return " LEFT JOIN sources so ON so.id = l.source_id";
  if (alias == "c") return " LEFT JOIN courses c ON c.id = l.course_id";
  return "";
}

// Up to this many matching leads are read as a list of ids; more than that are counted
// and paged by walking the order's index.
constexpr size_t kSmallSet = 2000;

}  // namespace

std::optional<std::string> search_index_query(const std::string& q) {
  const auto [rest, digits] = search_parts(q);
  const std::string text = all_trigrams(rest);
  if (text.empty()) return std::nullopt;
  // The phone part looks for the digits alone, wherever they stand in the text.
  if (digits.size() < 3) return text;
  return "(" + text + ") OR (" + all_trigrams(digits) + ")";
}

// The page is found in two steps, so that the view's counters are computed for its rows
// only: first the ids of the page, then their lead views. A search the index bounds is
// read whole and in order at once, and paged from that list. Other filters that leave few
// leads are sorted from their ids alone; one that leaves many is paged by walking the
// index of the order (leads first, so the stages' filters cannot turn the walk around).
Answer list_leads(Db& db, const json& args) {
  const Filter filter = build_filter(db, args);
  int64_t limit = 50;
  if (auto l = arg_int(args, "limit")) limit = std::clamp<int64_t>(*l, 1, 2000);
  int64_t offset = 0;
  if (auto o = arg_int(args, "offset"); o && *o > 0) offset = *o;
  const SortSpec sort = sort_spec(args);
  const std::string order = order_clause(sort);
  const std::string joined = "leads l JOIN stages s ON s.id = l.stage_id";

  int64_t total = 0;
  std::vector<int64_t> page;
  if (filter.indexed) {
    // Its matches are known at once: they are neither counted nor tested a second time.
    const std::vector<int64_t> ordered =
        query_ints(db, "SELECT l.id FROM " + joined + join_for(sort.join) + filter.where + order, filter.params);
    total = static_cast<int64_t>(ordered.size());
    if (offset < total) page.assign(ordered.begin() + offset, ordered.begin() + std::min(total, offset + limit));
  } else {
    // Without any filter there is nothing to test: the count comes from an index, and the
    // page from walking the order's index.
    const bool unfiltered = filter.where.empty();
    const std::vector<int64_t> probe =
        unfiltered
            ? std::vector<int64_t>{}
            : query_ints(db, "SELECT l.id FROM " + joined + filter.where + " LIMIT " + std::to_string(kSmallSet + 1),
                         filter.params);
    std::string from = joined;
    std::string where;
    Params params;
    const std::string& index = sort.descending ? sort.index_desc : sort.index_asc;
    const std::string walk = "leads l INDEXED BY " + index + " CROSS JOIN stages s ON s.id = l.stage_id";
    if (unfiltered) {
      total = query_int(db, "SELECT COUNT(*) FROM " + joined);
      if (!index.empty()) from = walk;
    } else if (probe.size() <= kSmallSet) {
      total = static_cast<int64_t>(probe.size());
      where = " WHERE l.id IN (SELECT value FROM json_each(?))";
      params.emplace_back(ids_array(probe));
    } else {
      total = query_int(db, "SELECT COUNT(*) FROM " + joined + filter.where, filter.params);
      if (!index.empty()) from = walk;
      where = filter.where;
      params = filter.params;
    }
    if (offset < total) {
      params.emplace_back(limit);
      params.emplace_back(offset);
      page = query_ints(db, "SELECT l.id FROM " + from + join_for(sort.join) + where + order + " LIMIT ? OFFSET ?",
                        params);
    }
  }
  JsonWriter out;
  out.open('{');
  write_lead_views_in_order(out.key("items"), db, page);
  out.key("total").whole(total);
  out.close('}');
  return Answer::written(std::move(out.out));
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
    for (const std::string& tag : text_items(row["tags"])) ++counts[tag];
  TextCounts pairs = collect_text_counts(counts);
  sort_text_counts(pairs);
  json out = json::array();
  for (auto& [tag, count] : pairs) out.push_back({{"tag", tag}, {"count", count}});
  return out;
}

}  // namespace crm
