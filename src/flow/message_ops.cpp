/*
 * Serves what people do with messages: write to a lead, read a thread, list conversations and the
 * outbox, and count results by channel. Sending stores a queued row and its timeline entry and
 * returns that row; the delivery itself happens elsewhere. The conversation list is built in
 * steps: conversation_rows picks the leads and the id of each one's last message, last_messages
 * writes those messages as JSON text, and conversations_op sorts the pairs and splices the text
 * into its answer. Reading a thread also changes data, since it marks the lead's incoming messages
 * as seen.
 */
#include "flow/message_ops.h"

#include <algorithm>
#include <unordered_map>

#include "core/fields.h"
#include "core/library.h"
#include "db/clock.h"
#include "db/fill.h"
#include "db/lead_view.h"
#include "db/limits.h"
#include "db/ops.h"
#include "db/records.h"
#include "db/rows.h"
#include "db/text.h"
#include "flow/messages.h"

namespace crm {

namespace {

// A channel filter applies only when the argument is exactly one of the three words.
std::optional<std::string> channel_filter(const json& args) {
  auto channel = arg_text(args, "channel");
  return channel && is_channel_word(*channel) ? channel : std::nullopt;
}

}  // namespace

json send_message_op(OpContext& ctx, const json& args) {
  // The message row and the timeline entry both name their sender, so a call without a user id is
  // refused before anything is read or stored.
  if (!ctx.user || !as_whole(ctx.user->value("id", json()))) throw unauthorized();
  const int64_t user_id = *as_whole((*ctx.user)["id"]);
  Db& db = ctx.db;
  const int64_t lead_id = required_int(args, "lead_id");
  const std::string channel = read_channel_arg(args);
  const std::string body = arg_text(args, "body").value_or("");
  if (body.empty()) throw invalid_error("Write the message first.");
  check_short_texts(args, {"subject"});
  check_long_texts(args, {"body"});
  const json lead = lead_by_id(db, lead_id);
  // A refusal here throws and leaves no row, so the person learns the reason at once.
  // queue_lead_message makes the same two checks but stores a failed row instead, as nobody is
  // waiting for its answer.
  if (!channel_enabled(db, channel)) throw invalid_error(channel_label(channel) + " is switched off in Settings.");
  if (auto reach = check_reach(lead, channel)) throw invalid_error(std::string(reach->message));
  // The row keeps the filled text, so a later change to the lead or the template does not alter
  // what was written.
  const std::string filled = fill_template(db, body, lead_id, user_id);
  std::optional<std::string> subject;
  // An SMS has no subject: one that is given is dropped without an error.
  if (channel != "sms")
    if (auto given = arg_text(args, "subject")) subject = fill_template(db, *given, lead_id, user_id);
  const auto template_id = arg_int(args, "template_id");
  // One reading of the clock serves both columns, so the message is due from the moment it is
  // created.
  const std::string now = now_iso();
  const int64_t id = insert_row(db, "messages",
                                {{"lead_id", lead_id},
                                 {"user_id", user_id},
                                 {"channel", channel},
                                 {"direction", "out"},
                                 {"subject", subject ? json(*subject) : json(nullptr)},
                                 {"body", filled},
                                 {"status", "queued"},
                                 {"template_id", opt_json(template_id)},
                                 {"created_at", now},
                                 {"send_at", now}});
  // A person's message enters the timeline when it is queued, not when it leaves.
  // apply_relayed_status relies on this: it adds no second entry when such a message goes out, and
  // adds one when it fails.
  log_outbound_message(db, lead_id, user_id, channel, subject, filled, id, std::nullopt, std::nullopt);
  if (template_id) count_template_use(db, *template_id);
  emit_message_status(db, lead_id, id, "queued", channel);
  return get_message(db, id);
}

json message_thread_op(OpContext& ctx, const json& args) {
  const int64_t lead_id = required_int(args, "lead_id");
  json rows =
      query_rows(ctx.db, std::string(MESSAGE_SELECT) + " WHERE m.lead_id = ?1 ORDER BY m.created_at, m.id", {lead_id});
  // Opening the thread marks the lead's incoming messages on every channel as seen. The condition
  // on seen makes the returned count cover just the newly read ones.
  const int64_t seen = execute_sql(
      ctx.db, "UPDATE messages SET seen = 1 WHERE lead_id = ?1 AND direction = 'in' AND seen = 0", {lead_id});
  // Opening a thread with nothing unread changes no row and so raises no event.
  if (seen > 0)
    emit_event(ctx.db, "message.status", "Messages read", "", lead_id, std::nullopt, false, {{"seen", seen}});
  return rows;
}

namespace {

// The leads with messages (of the channel, when one is asked), each with its last message's id,
// its unread count and the channels used, narrowed by the search text, owner and unread filter.
std::vector<json> conversation_rows(Db& db, const json& args) {
  const auto channel = channel_filter(args);
  // The same condition is needed under two aliases, so {a} stands for the alias until limited()
  // fills it in. With no channel the text is empty and limited() returns it as it is.
  const std::string only = channel ? " AND {a}.channel = ?" : "";
  auto limited = [&](const std::string& alias) {
    std::string s = only;
    if (auto at = s.find("{a}"); at != std::string::npos) s.replace(at, 3, alias);
    return s;
  };
  // The channel narrows the last message (m1) and the choice of leads (m4). The unread count (m2)
  // and the channels used (m3) still cover all the lead's messages, so an app list can show unread
  // SMS in its count.
  std::string sql =
      "SELECT l.id AS lead_id, l.full_name AS lead_name, l.phone AS lead_phone, s.name AS stage_name, s.color AS "
      "stage_color, l.owner_id, u.full_name AS owner_name, l.app_installed, (SELECT m1.id FROM messages m1 WHERE "
      "m1.lead_id = l.id" +
      limited("m1") +
      " ORDER BY m1.created_at DESC, m1.id DESC LIMIT 1) AS last_id, (SELECT COUNT(*) FROM messages m2 WHERE "
      "m2.lead_id = l.id AND m2.direction = 'in' AND m2.seen = 0) AS unread_n, (SELECT group_concat(DISTINCT "
      "m3.channel) FROM messages m3 WHERE m3.lead_id = l.id) AS channels_used FROM leads l JOIN stages s ON s.id = "
      "l.stage_id LEFT JOIN users u ON u.id = l.owner_id WHERE EXISTS (SELECT 1 FROM messages m4 WHERE m4.lead_id = "
      "l.id" +
      limited("m4") + ")";
  Params params;
  // The placeholders carry no numbers, so values bind in the order the marks appear in the SQL:
  // channel for m1, channel for m4, the search patterns, the digits, then the owner. A condition
  // added to the text needs its value added at the same place here.
  if (channel) {
    params.emplace_back(*channel);
    params.emplace_back(*channel);
  }
  if (auto q = arg_text(args, "q")) {
    // Longer than anyone types, and past SQLite's bound on a LIKE pattern.
    if (char_count(*q) > kMaxShortText)
      throw invalid_error("The search text is longer than " + std::to_string(kMaxShortText) + " characters.");
    const std::string pattern = "%" + *q + "%";
    std::vector<std::string> conditions = {
        "l.full_name LIKE ?", "l.student_name LIKE ?",
        "EXISTS (SELECT 1 FROM messages mq WHERE mq.lead_id = l.id AND mq.body LIKE ?)"};
    for (int i = 0; i < 3; ++i) params.emplace_back(pattern);
    std::string digits;
    for (char c : *q)
      if (c >= '0' && c <= '9') digits += c;
    // Phones are compared without spaces, plus signs and hyphens, so a search for "555 01" becomes
    // 55501 and finds "+1 555-0100". One or two digits are not tried, since they would match a
    // great many numbers.
    if (digits.size() > 2) {
      conditions.push_back("REPLACE(REPLACE(REPLACE(l.phone, ' ', ''), '+', ''), '-', '') LIKE ?");
      params.emplace_back("%" + digits + "%");
    }
    std::string joined;
    for (const auto& c : conditions) joined += (joined.empty() ? "" : " OR ") + c;
    // The brackets keep the alternatives together. Without them AND would bind tighter than OR,
    // and the owner and unread filters would apply to the last alternative alone.
    sql += " AND (" + joined + ")";
  }
  if (auto owner = arg_int(args, "owner_id")) {
    sql += " AND l.owner_id = ?";
    params.emplace_back(*owner);
  }
  // The filter needs a real JSON true; a 1 or the text "true" leaves it off.
  if (args.is_object() && args.value("unread_only", json()) == json(true))
    sql += " AND EXISTS (SELECT 1 FROM messages m5 WHERE m5.lead_id = l.id AND m5.direction = 'in' AND m5.seen = 0)";
  return query_rows(db, sql, params);
}

// Each last message is written once as it is read, with what the order reads of it.
struct LastMessage {
  // Kept as an offset and a length because the output string grows while more messages are written
  // and may move in memory, which would break a pointer or a view into it.
  size_t from = 0, size = 0;  // its text in the writer's output
  std::string created_at;
  int64_t id = 0;
};

// The last messages of the rows, written into messages and found by their id.
std::unordered_map<int64_t, LastMessage> last_messages(Db& db, const std::vector<json>& rows, JsonWriter& messages) {
  std::vector<int64_t> last_ids;
  for (const json& r : rows)
    if (auto id = as_whole(r.value("last_id", json()))) last_ids.push_back(*id);
  std::unordered_map<int64_t, LastMessage> last_by_id;
  // In batches, well inside SQLite's limit on parameters.
  for (size_t i = 0; i < last_ids.size(); i += 500) {
    // The last batch takes what remains: 1,200 ids go in batches of 500, 500 and 200.
    const size_t n = std::min<size_t>(500, last_ids.size() - i);
    Params ids(last_ids.begin() + static_cast<long>(i), last_ids.begin() + static_cast<long>(i + n));
    RowCursor m(db, std::string(MESSAGE_SELECT) + " WHERE m.id IN (" + placeholders(n) + ")", ids,
                RowCursor::AsQueryRows{});
    // Column positions are looked up on the first row of each batch and reused for its other rows.
    int id_col = -1, created_col = -1;
    while (m.next()) {
      if (id_col < 0) id_col = m.column("id"), created_col = m.column("created_at");
      LastMessage last;
      last.id = m.integer(id_col).value_or(0);
      if (const auto t = m.text(created_col))
        last.created_at = to_valid_utf8(reinterpret_cast<const unsigned char*>(t->data()), t->size());
      // The start is taken just before the record is written and the size just after, so the slice
      // holds exactly this one message.
      last.from = messages.apart();
      m.write_record(messages);
      last.size = messages.out.size() - last.from;
      last_by_id.emplace(last.id, std::move(last));
    }
  }

  return last_by_id;
}

}  // namespace

Answer conversations_op(OpContext& ctx, const json& args) {
  const std::vector<json> rows = conversation_rows(ctx.db, args);
  JsonWriter messages;
  const std::unordered_map<int64_t, LastMessage> last_by_id = last_messages(ctx.db, rows, messages);

  // Entries point into rows and last_by_id, so neither may change until the list is written.
  struct Entry {
    const json* row;
    const LastMessage* last;
  };
  std::vector<Entry> out;
  for (const json& r : rows) {
    auto id = as_whole(r.value("last_id", json()));
    if (!id) continue;
    auto found = last_by_id.find(*id);
    // A conversation whose last message was not read back is left out, as it has no place in the
    // order.
    if (found == last_by_id.end()) continue;
    out.push_back({&r, &found->second});
  }
  // Newest first, with the higher id first when the times are equal. This is the same rule by
  // which the query picks each lead's last message.
  std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
    if (a.last->created_at != b.last->created_at) return a.last->created_at > b.last->created_at;
    return a.last->id > b.last->id;
  });
  // Cut after sorting, so that the 200 most recent conversations stay; the query itself returns
  // the leads in no promised order.
  if (out.size() > 200) out.resize(200);
  JsonWriter list;
  list.open('[');
  for (const Entry& e : out) {
    const json& r = *e.row;
    // Commas on both sides let each name be matched whole: "sms,app" becomes ",sms,app,", which
    // contains ",app,". The loop below fixes the order as app, sms, email, whatever order SQLite
    // joined them in.
    const std::string used = "," + text_or_empty(r, "channels_used") + ",";
    // A value that is absent is written as null, so every entry has the same keys.
    auto member = [&](const char* key) { list.key(key).value(r.value(key, json())); };
    list.open('{');
    member("app_installed");
    list.key("channels").open('[');
    for (const char* c : {"app", "sms", "email"})
      if (used.find(std::string(",") + c + ",") != std::string::npos) list.text(c);
    list.close(']');
    // The message is already JSON text, so its slice is copied in without being parsed or escaped
    // again.
    list.key("last").raw(std::string_view(messages.out).substr(e.last->from, e.last->size));
    for (const char* key :
         {"lead_id", "lead_name", "lead_phone", "owner_id", "owner_name", "stage_color", "stage_name"})
      member(key);
    list.key("unread").whole(arg_int(r, "unread_n").value_or(0));
    list.close('}');
  }
  list.close(']');
  return Answer::written(std::move(list.out));
}

Answer outbox_op(OpContext& ctx, const json& args) {
  const int64_t limit = clamped_int(args, "limit", 1, 500, 100);
  if (const auto channel = channel_filter(args))
    return written_rows(
        ctx.db,
        std::string(MESSAGE_SELECT) +
            " WHERE m.direction = 'out' AND m.channel = ?1 ORDER BY m.created_at DESC, m.id DESC LIMIT ?2",
        {*channel, limit});
  return written_rows(
      ctx.db, std::string(MESSAGE_SELECT) + " WHERE m.direction = 'out' ORDER BY m.created_at DESC, m.id DESC LIMIT ?1",
      {limit});
}

json message_stats_op(OpContext& ctx, const json& args) {
  const int64_t days = clamped_int(args, "days", 1, 3650, 30);
  const std::string since = days_ago(days);
  std::unordered_map<std::string, json> out_rows, reply_rows;
  // One message can count in several columns: a read one is also delivered, and also sent once it
  // has a sent_at. For one read, one delivered and one failed before leaving, the row holds sent
  // 2, delivered 2, read 1 and failed 1.
  for (json& r : query_rows(ctx.db,
                            "SELECT channel, COALESCE(SUM(sent_at IS NOT NULL), 0) AS sent_n, COALESCE(SUM(status IN "
                            "('delivered', 'read')), 0) AS delivered_n, COALESCE(SUM(status = 'read'), 0) AS read_n, "
                            "COALESCE(SUM(status = 'failed'), 0) AS failed_n FROM messages WHERE direction = 'out' AND "
                            "created_at >= ?1 GROUP BY channel",
                            {since})) {
    const std::string channel = text_or_empty(r, "channel");
    out_rows[channel] = std::move(r);
  }
  // Replies count leads, not messages: a family that wrote five times on a channel counts once
  // there. The figure is therefore not a share of the sent messages.
  for (json& r : query_rows(ctx.db,
                            "SELECT channel, COUNT(DISTINCT lead_id) AS replied_n FROM messages WHERE direction = 'in' "
                            "AND created_at >= ?1 GROUP BY channel",
                            {since})) {
    const std::string channel = text_or_empty(r, "channel");
    reply_rows[channel] = std::move(r);
  }
  json stats = json::array();
  // Going through a fixed list gives each of the three channels a row in a steady order, with
  // zeros where the period had no messages.
  for (const char* channel : {"app", "sms", "email"}) {
    const json o = out_rows.count(channel) ? out_rows[channel] : json::object();
    const json r = reply_rows.count(channel) ? reply_rows[channel] : json::object();
    stats.push_back({{"channel", channel},
                     {"sent", arg_int(o, "sent_n").value_or(0)},
                     {"delivered", arg_int(o, "delivered_n").value_or(0)},
                     {"read", arg_int(o, "read_n").value_or(0)},
                     {"replied", arg_int(r, "replied_n").value_or(0)},
                     {"failed", arg_int(o, "failed_n").value_or(0)}});
  }
  return stats;
}

}  // namespace crm
