// The event feed the screens poll (events.since, with the navigation's badge counts) and
// the notices of one person or of everyone (notices.list, notices.read).
#include "core/desk.h"
#include "db/lead_view.h"
#include "db/rows.h"
#include "db/session.h"

namespace crm {

namespace {

// The queue badge never fails the poll: a failing call queue counts as empty.
int64_t queue_badge_count(Db& db, std::optional<int64_t> owner) {
  try {
    return call_queue_count(db, owner);
  } catch (const std::exception&) {
    return 0;
  }
}

json badges(Db& db, int64_t user, bool leadership) {
  const std::string day_end = today_bounds().second;
  json out = json::object();
  // Everyone's inbox lists every lead's conversations, so everyone's badge counts every unseen reply.
  out["inbox"] = query_int(db, "SELECT COUNT(*) FROM messages WHERE direction = 'in' AND seen = 0");
  out["tasks"] =
      leadership
          ? query_int(db, "SELECT COUNT(*) FROM tasks WHERE done_at IS NULL AND due_at < ?1", {day_end})
          : query_int(db, "SELECT COUNT(*) FROM tasks WHERE done_at IS NULL AND due_at < ?1 AND assignee_id = ?2",
                      {day_end, user});
  out["queue"] = queue_badge_count(db, leadership ? std::nullopt : std::optional<int64_t>(user));
  out["notifications"] =
      query_int(db, "SELECT COUNT(*) FROM notices WHERE read = 0 AND (user_id = ?1 OR user_id IS NULL)", {user});
  return out;
}

Answer events_since(OpContext& ctx, const json& args) {
  const int64_t user = require_user_id(ctx);
  const bool leadership = is_admin(ctx);
  const int64_t max = query_int(ctx.db, "SELECT COALESCE(MAX(seq), 0) FROM events");
  const int64_t requested = arg_int(args, "seq").value_or(-1);
  // Above the maximum the feed was emptied or replaced: the page starts again from the beginning.
  const int64_t cursor = requested <= max ? requested : 0;
  JsonWriter out;
  out.open('{');
  out.key("badges").value(badges(ctx.db, user, leadership));
  out.key("events").open('[');
  int64_t seq = max;
  if (cursor >= 0) {
    RowCursor rows(ctx.db, "SELECT * FROM events WHERE seq > ?1 ORDER BY seq LIMIT 100", {cursor},
                   RowCursor::AsQueryRows{});
    int seq_col = -1;
    while (rows.next()) {
      if (seq_col < 0) seq_col = rows.column("seq");
      rows.write_record(out);
      seq = rows.integer(seq_col).value_or(0);
    }
  }
  out.close(']');
  out.key("seq").whole(seq);
  out.close('}');
  return Answer::written(std::move(out.out));
}

Answer list_notices(OpContext& ctx, const json&) {
  const int64_t user = require_user_id(ctx);
  return written_rows(ctx.db,
                      "SELECT id, kind, title, body, lead_id, read, created_at FROM notices WHERE user_id = ?1 OR "
                      "user_id IS NULL ORDER BY created_at DESC, id DESC LIMIT 50",
                      {user});
}

json mark_notices_read(OpContext& ctx, const json& args) {
  const int64_t user = require_user_id(ctx);
  if (auto id = arg_int(args, "id"))
    execute_sql(ctx.db, "UPDATE notices SET read = 1 WHERE id = ?1 AND (user_id = ?2 OR user_id IS NULL)", {*id, user});
  else execute_sql(ctx.db, "UPDATE notices SET read = 1 WHERE read = 0 AND (user_id = ?1 OR user_id IS NULL)", {user});
  return nullptr;
}

}  // namespace

void add_notice_arms(OpTable& arms) {
  arms["events.since"] = {.handler = events_since, .run = OpRun::reads};
  arms["notices.list"] = {.handler = list_notices, .run = OpRun::reads};
  arms["notices.read"] = {mark_notices_read};
}

}  // namespace crm
