// The six kinds of automation step, the choice of an agent, and the words of a message step.
#include <algorithm>

#include "core/leads.h"
#include "core/tasks.h"
#include "db/clock.h"
#include "db/fill.h"
#include "db/lead_view.h"
#include "db/records.h"
#include "db/settings.h"
#include "flow/automations.h"
#include "flow/messages.h"

namespace crm {

namespace {

// The step results share the keys label, status and at, and run_step hands them back as they are.
// The label is finished text for a reader; status is what code can test.
json done_step(const std::string& label, const std::string& at) {
  return {{"label", label}, {"status", "done"}, {"at", at}};
}
// Nothing happened, so there is no time to give: at is null rather than missing.
json skipped_step(const std::string& label) { return {{"label", label}, {"status", "skipped"}, {"at", nullptr}}; }
json failed_step(const std::string& label, const std::string& at) {
  return {{"label", label}, {"status", "failed"}, {"at", at}};
}

// Whole units, rounded down: 59 gives "59 min", 90 gives "1 h", 1439 gives "23 h" and 2880 gives
// "2 d".
std::string delay_words(int64_t d) {
  if (d < 60) return std::to_string(d) + " min";
  if (d < 1440) return std::to_string(d / 60) + " h";
  return std::to_string(d / 1440) + " d";
}

// Exact, case-sensitive match. create_task_step turns whatever is not in this list into
// "follow_up", so a new kind has to be added here before an automation can use it.
bool is_task_kind(const std::string& kind) {
  for (const char* k : {"call", "trial", "other", "meeting", "payment", "follow_up"})
    if (kind == k) return true;
  return false;
}

// Writes an event and leaves the lead as it is. The event carries the owner's id, which may be
// empty; the recipient's name serves only the label, with "the team" when the lead has no owner
// name.
json notify_step(Db& db, int64_t automation_id, const json& action, const json& lead, int64_t lead_id,
                 const std::string& at) {
  const std::string text = fill_template(db, text_or_empty(action, "text"), lead_id, std::nullopt);
  const auto owner_name = lead.find("owner_name");
  const std::string recipient =
      owner_name != lead.end() && owner_name->is_string() ? first_word(owner_name->get<std::string>()) : "the team";
  emit_event(db, "automation.run", text, text_or_empty(lead, "full_name"), lead_id, arg_int(lead, "owner_id"), true,
             {{"automation_id", automation_id}});
  return done_step("Tell " + recipient + ": " + text, at);
}

// Compares the trimmed tag exactly, so "VIP" and "vip" count as two tags. Tags that are missing or
// not an array are treated as an empty list.
json add_tag_step(Db& db, const json& action, json& lead, int64_t lead_id, const std::string& at) {
  const std::string tag = trim(text_or_empty(action, "tag"));
  if (tag.empty()) return skipped_step("Add a tag (none was given)");
  json tags = lead.value("tags", json());
  if (!tags.is_array()) tags = json::array();
  if (std::find(tags.begin(), tags.end(), json(tag)) != tags.end()) return skipped_step("Already tagged " + tag);
  tags.push_back(tag);
  set_lead_tags(db, lead_id, tags, at);
  // Read again so that the later steps of the run, which share this view, see the new tag.
  lead = lead_by_id(db, lead_id);
  return done_step("Tag: " + tag, at);
}

// The stage is looked up before the comparison with the lead's own, so a removed stage is reported
// as failed, while a lead already there is merely skipped and no move is recorded.
json move_stage_step(Db& db, int64_t automation_id, const json& action, json& lead, int64_t lead_id,
                     const std::string& at) {
  const std::string key = text_or_empty(action, "stage_key");
  const auto stage =
      query_optional_row(db, "SELECT id, key, name FROM stages WHERE key = ?1 ORDER BY id LIMIT 1", {key});
  if (!stage) return failed_step("Move to a stage that no longer exists", at);
  const std::string name = text_or_empty(*stage, "name");
  const std::string from = text_or_empty(lead, "stage_key");
  if (from == key) return skipped_step("Already in " + name);
  StageMoveBy by;
  by.kind = StageMoveBy::Kind::Automation;
  by.automation_id = automation_id;
  by.at = at;
  move_lead(db, lead_id, key, by);
  // The move changes the stage in the database, not in this view; without a new read, a second
  // move step to the same stage would not be skipped.
  lead = lead_by_id(db, lead_id);
  return done_step("Move to " + name, at);
}

json create_task_step(Db& db, int64_t automation_id, const std::string& name, const json& action, const json& lead,
                      int64_t lead_id, std::optional<int64_t> acting_user, const std::string& at) {
  // The follow-up goes to the lead's owner, else to the agent with the fewest open leads, else to
  // the user behind the run. Choosing by "least_busy" leaves the rotation of pick_agent where it
  // was.
  std::optional<int64_t> assignee = arg_int(lead, "owner_id");
  if (!assignee)
    if (auto agent = pick_agent(db, "least_busy")) assignee = arg_int(*agent, "id");
  if (!assignee) assignee = acting_user;
  if (!assignee) return skipped_step("Nobody to give the follow-up to");
  const std::string assignee_name =
      query_text(db, "SELECT full_name FROM users WHERE id = ?1", {*assignee}).value_or("");
  std::string title = fill_template(db, text_or_empty(action, "title"), lead_id, std::nullopt);
  // Also covers a template that fills to nothing but white space, so that a task is not left
  // without a visible title.
  if (trim(title).empty()) title = "Follow up with " + text_or_empty(lead, "full_name");
  const int64_t h = arg_int(action, "due_in_hours").value_or(0);
  // Bounded before the multiplication by 60, so an extreme setting cannot overflow. A negative
  // number of hours counts as due at once.
  const int64_t due_hours = std::clamp<int64_t>(h, 0, kLongestStepDelayMinutes / 60);
  const std::string due_at = minutes_from_now(due_hours * 60);
  const std::string kind = is_task_kind(text_or_empty(action, "kind")) ? text_or_empty(action, "kind") : "follow_up";
  // The priority looks at the unbounded h: 0, a negative or a missing number of hours gives
  // "high", 1 or more gives "normal". created_by is null because the automation, named in the
  // note, made the task.
  insert_task(db, {{"lead_id", lead_id},
                   {"assignee_id", *assignee},
                   {"created_by", nullptr},
                   {"title", title},
                   {"kind", kind},
                   {"priority", h < 1 ? "high" : "normal"},
                   {"due_at", due_at},
                   {"note", "By the automation “" + name + "”."},
                   {"created_at", at}});
  // Passes on the same due time the task was stored with, so the lead and its task are given one
  // moment rather than two readings of the clock.
  advance_next_action(db, lead_id, due_at);
  emit_event(db, "task.changed", "Follow-up added", title, lead_id, assignee, false,
             {{"automation_id", automation_id}});
  return done_step("Follow-up for " + first_word(assignee_name) + ": " + title, at);
}

// Gives an owner only to a lead without one. That test comes before pick_agent because choosing in
// turn also advances the stored rotation, and a skipped lead would use up an agent's turn.
json assign_owner_step(Db& db, int64_t automation_id, const json& action, json& lead, int64_t lead_id,
                       const std::string& at) {
  const auto owner_name = lead.find("owner_name");
  if (owner_name != lead.end() && owner_name->is_string())
    return skipped_step("Already with " + owner_name->get<std::string>());
  const auto agent = pick_agent(db, text_or_empty(action, "strategy"));
  if (!agent) return skipped_step("Nobody to assign the lead to");
  const int64_t agent_id = id_of(*agent);
  const std::string agent_name = text_or_empty(*agent, "full_name");
  // The empty first field leaves the assignment without a user; the automation's id stands for who
  // made it.
  assign_lead(db, lead_id, agent_id, AssignBy{std::nullopt, automation_id, at});
  // All the assignment changed of the lead view, as a new read of it would give it: its owner,
  // the owner's name (the agent's, who is active) and the time of the change.
  lead["owner_id"] = agent_id;
  lead["owner_name"] = (*agent)["full_name"];
  lead["updated_at"] = at;
  return done_step("Assign to " + agent_name, at);
}

json send_message_step(Db& db, int64_t automation_id, const json& action, const json& lead, const std::string& at) {
  // The upper bound comes first, so m * 60 below cannot overflow. Negative delays pass through
  // here and are treated as 0 in both the label and the delay.
  const int64_t m = std::min(arg_int(action, "delay_minutes").value_or(0), kLongestStepDelayMinutes);
  const int64_t template_id = arg_int(action, "template_id").value_or(0);
  const auto tpl = query_optional_row(db, "SELECT id, name, subject, body FROM templates WHERE id = ?1", {template_id});
  // Checked before anything is queued, so this failure carries no message_id. An action without a
  // template id looks up 0 and ends here too when no such row exists.
  if (!tpl) return failed_step("Send a message (its template was removed)", at);
  const std::string channel = text_or_empty(action, "channel");
  // The label shows the delay as configured, in minutes, not the shortened one that the demo speed
  // produces.
  const std::string label = step_label(channel, std::max<int64_t>(m, 0), text_or_empty(*tpl, "name"));
  // Seconds, divided by the demo speed. One minute at a factor of 120 is 60 / 120 = 0, raised to
  // 1, so that a delayed message does not turn into an immediate one.
  const int64_t delay = m < 1 ? 0 : std::max<int64_t>(1, m * 60 / demo_speed_factor(db));
  const auto subject = tpl->find("subject");
  // The lead view is the run's, fresh since the last step that changed what a message reads.
  const QueuedMessage sent = queue_lead_message(
      db, lead, channel,
      subject != tpl->end() && subject->is_string() ? std::optional<std::string>(subject->get<std::string>())
                                                    : std::nullopt,
      text_or_empty(*tpl, "body"), arg_int(*tpl, "id"), automation_id, std::nullopt, delay);
  // "scheduled" rather than "done": the message is only queued at this point, and at is its
  // sending time, not the time of the step.
  if (!sent.refused())
    return {{"label", label}, {"status", "scheduled"}, {"at", sent.send_at}, {"message_id", sent.id}};
  // A refusal has one of two causes. When the channel is not off, unreachable must be set, as it
  // is read without a check.
  const std::string reason = sent.channel_off ? "the channel is switched off" : std::string(sent.unreachable->reason);
  // Unlike skipped_step, this result keeps a time and the message's id, so the refused message can
  // still be found from the run.
  return {{"label", label + " (" + reason + ")"}, {"status", "skipped"}, {"at", at}, {"message_id", sent.id}};
}

}  // namespace

// Carries out one action and returns its result. The lead view is shared by the steps of a run:
// adding a tag, moving the stage and assigning an owner update it in place, so the order of the
// steps matters. Errors thrown by a step pass through to the caller.
json run_step(Db& db, int64_t automation_id, const std::string& name, const json& action, json& lead,
              std::optional<int64_t> acting_user, const std::string& started_at) {
  const int64_t lead_id = id_of(lead);
  const std::string type = text_or_empty(action, "type");
  if (type == "notify") return notify_step(db, automation_id, action, lead, lead_id, started_at);
  if (type == "add_tag") return add_tag_step(db, action, lead, lead_id, started_at);
  if (type == "move_stage") return move_stage_step(db, automation_id, action, lead, lead_id, started_at);
  if (type == "create_task")
    return create_task_step(db, automation_id, name, action, lead, lead_id, acting_user, started_at);
  if (type == "assign_owner") return assign_owner_step(db, automation_id, action, lead, lead_id, started_at);
  if (type == "send_message") return send_message_step(db, automation_id, action, lead, started_at);
  // A type not listed above, or a missing one, does nothing and is reported as skipped, so the
  // caller can go on with the next step.
  return skipped_step("Unknown step “" + type + "”");
}

// Considers active users with the role "agent" and gives nothing when there are none. A strategy
// other than "least_busy", an empty one included, means taking turns.
std::optional<json> pick_agent(Db& db, const std::string& strategy) {
  if (strategy == "least_busy") {
    // Only leads in stages of kind "open" count as load, and an agent without any counts 0. Equal
    // loads go to the lowest id, so the choice is repeatable.
    const auto rows = query_rows(db,
                                 "SELECT u.id, u.full_name, (SELECT COUNT(*) FROM leads l WHERE l.owner_id = u.id AND "
                                 "l.stage_id IN (SELECT id FROM stages WHERE kind = 'open')) AS open_n FROM users u "
                                 "WHERE u.active = 1 AND u.role = 'agent' ORDER BY open_n, u.id LIMIT 1");
    if (rows.empty()) return std::nullopt;
    return rows.front();
  }
  // In turn: the first agent after the last one chosen, wrapping round.
  const auto stored = get_setting(db, "rr_last_agent");
  // The sort key u.id <= last is 0 for the ids after the last one. With agents 3, 5 and 8, last =
  // 5 gives 8, and last = 8 makes the key 1 for all, so 3 comes first. Nothing stored counts as 0
  // and starts at the lowest id. The last agent need not exist any more, as only the number is
  // compared.
  const int64_t last = stored ? as_whole(*stored).value_or(0) : 0;
  auto chosen = query_optional_row(db,
                                   "SELECT u.id, u.full_name FROM users u WHERE u.active = 1 AND u.role = 'agent' "
                                   "ORDER BY (u.id <= ?1), u.id LIMIT 1",
                                   {last});
  if (!chosen) return std::nullopt;
  // Saved as part of choosing, so calling this merely to look would move the rotation on.
  put_setting(db, "rr_last_agent", id_of(*chosen));
  return chosen;
}

// "sms" with 90 minutes and the template "Welcome" gives "SMS in 1 h: Welcome"; with 0 minutes it
// gives "Send an SMS: Welcome". A channel other than "app" or "sms" is worded as e-mail.
std::string step_label(const std::string& channel, int64_t delay_minutes, const std::string& template_name) {
  const bool later = delay_minutes > 0;
  const std::string delay = later ? delay_words(delay_minutes) : "";
  if (channel == "app")
    return later ? "Orrinvale app in " + delay + ": " + template_name : "Send to the Orrinvale app: " + template_name;
  if (channel == "sms") return later ? "SMS in " + delay + ": " + template_name : "Send an SMS: " + template_name;
  return later ? "E-mail in " + delay + ": " + template_name : "Send an e-mail: " + template_name;
}

}  // namespace crm
