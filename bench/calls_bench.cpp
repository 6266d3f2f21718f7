// The call queue through calls.queue as leadership sees it (the whole desk), beside the
// plain reads of its five sources; and the event poll right after a change, when its badge
// counts the same queue again (events.since in desk_bench.cpp is the poll in between).
#include "cases.h"
#include "db/clock.h"

namespace crm::bench {

std::vector<Case> call_desk_cases(Workspace& ws, json& notes) {
  const int64_t now = now_seconds();
  const std::string day_end = iso_from_epoch(local_midnight(now) + 86400);
  const char* const finished_out = "c.direction = 'out' AND c.outcome IS NOT NULL";
  std::vector<Stmt> sources = {
      {std::string("SELECT l.id, l.created_at FROM leads l JOIN stages s ON s.id = l.stage_id WHERE s.key = 'new' AND "
                   "l.do_not_contact = 0 AND NOT EXISTS (SELECT 1 FROM calls c WHERE c.lead_id = l.id AND ") +
           finished_out + ")",
       {}},
      {std::string("SELECT t.id, t.lead_id, t.kind, t.due_at, t.created_at, (SELECT c.started_at FROM calls c WHERE "
                   "c.lead_id = t.lead_id AND ") +
           finished_out +
           " ORDER BY c.started_at DESC LIMIT 1) FROM tasks t JOIN leads l ON l.id = t.lead_id WHERE t.done_at IS "
           "NULL AND t.kind IN ('call', 'follow_up') AND t.due_at < ?1 AND l.do_not_contact = 0",
       {day_end}},
      {"SELECT l.id, c.started_at, c.direction, (SELECT COUNT(*) FROM calls r WHERE r.lead_id = l.id AND r.direction "
       "= 'out' AND r.outcome IN ('no_answer', 'busy') AND r.started_at > COALESCE((SELECT o.started_at FROM calls o "
       "WHERE o.lead_id = l.id AND o.outcome IS NOT NULL AND o.outcome NOT IN ('no_answer', 'busy') ORDER BY "
       "o.started_at DESC LIMIT 1), '')) "
       "FROM leads l JOIN stages s ON s.id = l.stage_id JOIN calls c ON c.id = (SELECT f.id FROM calls f WHERE "
       "f.lead_id = l.id AND f.outcome IS NOT NULL ORDER BY f.started_at DESC, f.id DESC LIMIT 1) WHERE s.kind = "
       "'open' AND l.do_not_contact = 0 AND c.outcome IN ('no_answer', 'busy')",
       {}},
      {std::string("SELECT t.id, t.lead_id, t.due_at, (SELECT c.started_at FROM calls c WHERE c.lead_id = t.lead_id "
                   "AND ") +
           finished_out +
           " AND c.outcome <> 'no_answer' AND c.outcome <> 'busy' AND c.outcome <> 'wrong_number' ORDER BY "
           "c.started_at DESC LIMIT 1) FROM tasks t JOIN leads l ON l.id = "
           "t.lead_id JOIN stages s ON s.id = l.stage_id WHERE t.done_at IS NULL AND t.kind = 'trial' AND s.key = "
           "'trial' AND t.due_at >= ?1 AND t.due_at < ?2 AND l.do_not_contact = 0",
       {iso_from_epoch(now - 43200), iso_from_epoch(now + 86400)}},
      {"SELECT l.id, COALESCE(l.last_contact_at, l.created_at) FROM leads l JOIN stages s ON s.id = l.stage_id WHERE "
       "s.kind = 'open' AND +l.temperature = 'hot' AND l.do_not_contact = 0",
       {}},
  };
  notes["queue_entries"] = call_or_throw(ws, "calls.queue", json::object()).size();
  // The event poll keeps the badge's count between changes; the first poll after a change
  // counts the queue again (its plain reads: the poll's own and the five sources).
  std::vector<Stmt> poll = {{"SELECT COALESCE(MAX(seq), 0) FROM events", {}},
                            {"SELECT * FROM events WHERE seq > ?1 ORDER BY seq LIMIT 100", {int64_t{0}}},
                            {"SELECT COUNT(*) FROM messages WHERE direction = 'in' AND seen = 0", {}},
                            {"SELECT COUNT(*) FROM tasks WHERE done_at IS NULL AND due_at < ?1", {day_end}},
                            {"SELECT COUNT(*) FROM notices WHERE read = 0 AND (user_id = ?1 OR user_id IS NULL)",
                             {query_int(ws.app->db, "SELECT id FROM users WHERE username = ?1", {ws.username})}}};
  poll.insert(poll.end(), sources.begin(), sources.end());
  Case afresh{"events.since afresh", "events.since", {{"seq", 0}}, std::move(poll)};
  afresh.afresh = true;
  return {{"calls.queue", "calls.queue", json::object(), std::move(sources)}, std::move(afresh)};
}

}  // namespace crm::bench
