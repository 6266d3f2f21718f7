// Automations through the core: saving and its refusals, trying one on a lead with every kind
// of step outcome, the lead events that start them, choosing agents, delayed messages and
// the steps they finish, the notice gate, and the timed scan with its windows and guards.
#include <algorithm>

#include "db/session.h"
#include "db/settings.h"
#include "flow/automations.h"
#include "flow/timed_scan.h"
#include "flow_fixture.h"

namespace crm::test {
namespace {

// Exercises automations from definition to finished run. A run starts in one of three ways: by
// hand through `try_on`, from a lead event through `on_lead_event`, or from the timed `scan`; each
// goes through the automation's steps in order and records their outcomes. Delayed messages leave
// the run open until a later engine `pass` sends them, so those tests alternate `advance` and
// `pass`. Expected times come from the fixture's clock, and scripted draws settle what would
// otherwise be chance.
class Automations : public Flow {
 protected:
  // The notice gate and the scan's pacing are reset without naming a database, as they are kept
  // outside it. A new database alone would let one test's runs silence notices, or delay scans, in
  // the next.
  void SetUp() override {
    Flow::SetUp();
    reset_automation_notice_gate();
    reset_timed_scan_pacing();
  }

  json save(const json& automation) { return call("automations.save", {{"automation", automation}}, admin); }
  // Returns the saved row, whose id the other helpers read. The row is always new, because no id
  // is passed on; to edit one, call `save` with its id.
  json automation(const std::string& name, const json& trigger, const json& actions, bool enabled = true) {
    return save({{"name", name}, {"trigger", trigger}, {"actions", actions}, {"enabled", enabled}});
  }
  int64_t id_of(const json& row) { return row["id"].get<int64_t>(); }
  // The administrator is the one trying it, which matters where a follow-up has no owner and no
  // agent to go to: it then falls to the administrator.
  json try_on(const json& automation, int64_t lead) {
    return call("automations.test", {{"id", automation["id"]}, {"lead_id", lead}}, admin);
  }
  // Inserted directly, and always as an SMS template. The placeholder in the default body is
  // filled from the lead when a step writes its message.
  int64_t template_row(const std::string& name, const std::string& body = "Salom, {{name}}!") {
    return insert_row(db(), "templates",
                      {{"name", name}, {"channel", "sms"}, {"body", body}, {"updated_at", now_iso()}});
  }
  json runs_of(const json& automation) {
    return call("automations.runs", {{"automation_id", automation["id"]}}, admin);
  }
  int64_t agent_named(const std::string& username) {
    sign_in_as(username, "agent");
    return user_id(username);
  }
  std::vector<std::string> labels(const json& run) {
    std::vector<std::string> out;
    for (const json& s : run["steps"]) out.push_back(s["label"].get<std::string>());
    return out;
  }
  // Returns what the scan wrote to stderr, so that a test can demand silence as well as the right
  // runs. A failing automation is reported there instead of stopping the others, and would
  // otherwise pass unnoticed.
  std::string scan(bool is_demo = false) {
    ::testing::internal::CaptureStderr();
    scan_timed_automations(db(), is_demo);
    return ::testing::internal::GetCapturedStderr();
  }
  int64_t runs_for(const json& automation, int64_t lead) {
    return count("SELECT COUNT(*) FROM automation_runs WHERE automation_id = ?1 AND lead_id = ?2",
                 {id_of(automation), lead});
  }
};

TEST_F(Automations, SaveRefusesWhatCannotBeStored) {
  // Saved first so that the table can include a refused edit of a stored automation, and so that
  // the final count has something to hold steady.
  const json existing = automation("Welcome", {{"type", "lead_created"}}, json::array());
  struct Case {
    std::string name;
    json args;
    std::string error;
  } cases[] = {
      {"no automation", json::object(), "invalid: An automation was expected."},
      {"automation not an object", {{"automation", "Welcome"}}, "invalid: An automation was expected."},
      {"new without a name",
       {{"automation", {{"trigger", {{"type", "missed_call"}}}}}},
       "invalid: Give the automation a name."},
      {"blank name", {{"automation", {{"name", "  \t "}}}}, "invalid: Give the automation a name."},
      {"name not text", {{"automation", {{"name", 7}}}}, "invalid: Give the automation a name."},
      {"blank name on an existing one",
       {{"automation", {{"id", existing["id"]}, {"name", " "}}}},
       "invalid: Give the automation a name."},
      {"unknown trigger",
       {{"automation", {{"name", "X"}, {"trigger", {{"type", "lead_won"}}}}}},
       "invalid: Choose what starts the automation."},
      {"trigger without type",
       {{"automation", {{"name", "X"}, {"trigger", json::object()}}}},
       "invalid: Choose what starts the automation."},
      {"trigger not an object",
       {{"automation", {{"name", "X"}, {"trigger", "missed_call"}}}},
       "invalid: Choose what starts the automation."},
      {"actions as an object",
       {{"automation", {{"name", "X"}, {"actions", {{"type", "add_tag"}}}}}},
       "invalid: The steps of the automation could not be read."},
      {"unknown id", {{"automation", {{"id", 999}, {"name", "X"}}}}, "not_found: That record no longer exists."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call_error("automations.save", c.args, admin), c.error) << c.name;
  }
  // The one row is the automation saved at the start: none of the refused calls left a record
  // behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM automations"), 1);
}

TEST_F(Automations, NewAutomationsStartCleanAndOffOnALinkedDevice) {
  // Besides the name, this passes values that are not the caller's to set, and a key that does not
  // exist. The counters and the creation time come out fresh, and the unknown key causes no
  // refusal.
  const json saved = save({{"name", "Welcome"},
                           {"runs_count", 40},
                           {"last_run_at", "2026-01-01T00:00:00Z"},
                           {"created_at", "2020-01-01T00:00:00Z"},
                           {"colour", "red"}});
  EXPECT_EQ(saved["runs_count"], 0);
  EXPECT_EQ(saved["last_run_at"], nullptr);
  EXPECT_EQ(saved["created_at"], now_iso());
  EXPECT_EQ(saved["enabled"], true);
  EXPECT_EQ(saved["description"], "");
  // A name is enough to save an automation. The missing trigger becomes “lead_created” and the
  // missing steps an empty list.
  EXPECT_EQ(saved["trigger"], json({{"type", "lead_created"}}));
  EXPECT_EQ(saved["actions"], json::array());

  // Only the keys given change; an id with enabled false only switches it off.
  const json off = save({{"id", saved["id"]}, {"enabled", false}});
  EXPECT_EQ(off["enabled"], false);
  EXPECT_EQ(off["name"], "Welcome");
  // Saving with nothing but an id keeps the stored “off”. The default of “on” belongs to new
  // automations, and applying it to edits would switch this one on again.
  EXPECT_EQ(save({{"id", saved["id"]}})["enabled"], false);

  // This flag marks the device as linked. A new automation is then saved switched off even though
  // the call asks for it to be on.
  execute_sql(db(), "UPDATE sync_control SET active = 1 WHERE id = 1");
  const json linked = save({{"name", "Linked"}, {"enabled", true}});
  EXPECT_EQ(linked["enabled"], false);
}

TEST_F(Automations, ListToggleAndDelete) {
  const json a = automation("A", {{"type", "missed_call"}}, json::array(), false);
  const json b = automation("B", {{"type", "missed_call"}}, json::array());
  const json c = automation("C", {{"type", "missed_call"}}, json::array());
  std::vector<std::string> names;
  for (const json& row : call("automations.list", {}, agent)) names.push_back(row["name"]);
  // “A” was created first but is switched off, so it comes after the two that are on.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "C", "A"}));

  // Just the JSON value true switches an automation on. Text, the number 1 and a missing key,
  // which the null entry stands for, all switch it off.
  for (const json& enabled : {json("yes"), json(1), json()}) {
    // Switched on at the start of every round, so that the “off” below is a real change and not
    // what the previous round left.
    EXPECT_EQ(call("automations.toggle", {{"id", b["id"]}, {"enabled", true}}, agent)["enabled"], true);
    json args = {{"id", b["id"]}};
    if (!enabled.is_null()) args["enabled"] = enabled;
    EXPECT_EQ(call("automations.toggle", args, agent)["enabled"], false) << enabled.dump();
  }
  EXPECT_EQ(call_error("automations.toggle", {{"enabled", true}}, agent), "invalid: `id` is required.");
  EXPECT_EQ(call_error("automations.toggle", {{"id", 999}, {"enabled", true}}, agent),
            "not_found: That record no longer exists.");

  const int64_t lead = family();
  // Two runs of “C” and one of “A” make three runs and three timeline entries. Deleting “C” takes
  // its two runs, so one run remains, while the leads' timelines keep all three entries.
  try_on(c, lead);
  try_on(c, lead);
  try_on(a, lead);
  EXPECT_EQ(call("automations.delete", {{"id", c["id"]}}, agent), nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM automation_runs WHERE automation_id = ?1", {id_of(c)}), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM automation_runs"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM activities WHERE kind = 'automation'"), 3) << "timeline entries stay";
  EXPECT_EQ(call("automations.delete", {{"id", c["id"]}}, agent), nullptr) << "deleting twice is no error";
  EXPECT_EQ(call_error("automations.delete", {}, agent), "invalid: `id` is required.");
}

TEST_F(Automations, TryingOneRecordsEveryStepOutcome) {
  // The starting tag and owner are what make the first step (“vip”) and the assignment step come
  // out as already done.
  const int64_t lead = family({{"tags", json::array({"vip"})}, {"owner_id", agent_id}});
  const int64_t tpl = template_row("Welcome");
  // The steps run in order on the lead as the earlier ones left it: the first move to “contacted”
  // changes the stage, and the same move right after finds nothing to do. The automation is saved
  // switched off, so nothing but the try can start it.
  const json a = automation("Try everything", {{"type", "lead_created"}},
                            json::array({{{"type", "add_tag"}, {"tag", "vip"}},
                                         {{"type", "add_tag"}, {"tag", " VIP "}},
                                         {{"type", "add_tag"}, {"tag", "   "}},
                                         {{"type", "move_stage"}, {"stage_key", "contacted"}},
                                         {{"type", "move_stage"}, {"stage_key", "contacted"}},
                                         {{"type", "move_stage"}, {"stage_key", "archived"}},
                                         {{"type", "dance"}},
                                         json::object(),
                                         {{"type", "send_message"}, {"channel", "fax"}, {"template_id", tpl}},
                                         {{"type", "send_message"}, {"channel", "sms"}, {"template_id", 999}},
                                         {{"type", "notify"}, {"text", "Call {{full_name}}"}},
                                         {{"type", "assign_owner"}},
                                         {{"type", "create_task"}, {"title", "Ring {{name}}"}, {"due_in_hours", 2}}}),
                            false);
  const json run = try_on(a, lead);
  // Labels are written from the outcome, not just the definition. “ VIP ” is trimmed and, as case
  // counts, differs from “vip”, so it is added as a second tag. Placeholders in the notice and the
  // follow-up title are already filled in.
  EXPECT_EQ(labels(run), (std::vector<std::string>{
                             "Already tagged vip", "Tag: VIP", "Add a tag (none was given)", "Move to Contacted",
                             "Already in Contacted", "Move to a stage that no longer exists", "Unknown step “dance”",
                             "Unknown step “”", "Choose how to send it: the Orrinvale app, SMS or e-mail.",
                             "Send a message (its template was removed)", "Tell aziz: Call Dilnoza Karimova",
                             "Already with aziz Person", "Follow-up for aziz: Ring Dilnoza"}));
  std::vector<std::string> statuses;
  for (const json& s : run["steps"]) {
    statuses.push_back(s["status"]);
    EXPECT_EQ(s.size(), 3u) << "a view shows label, status and at only";
    // Steps that had nothing to do carry no time, while done and failed ones carry the moment of
    // the run. A message held back for lack of consent is different: it is skipped with a time, as
    // a later test shows.
    EXPECT_EQ(s["at"], s["status"] == "skipped" ? json() : json(now_iso())) << s["label"];
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"skipped", "done", "skipped", "done", "skipped", "failed", "skipped",
                                                "skipped", "failed", "failed", "done", "skipped", "done"}));
  // Four steps were done, three failed and six were skipped, and the run still counts as done. The
  // small automations further down show the other results: “failed” when its sole step failed,
  // “skipped” when its sole step was skipped.
  EXPECT_EQ(run["status"], "done");
  EXPECT_EQ(run["automation_name"], "Try everything");
  EXPECT_EQ(run["lead_name"], "Dilnoza Karimova");

  const json l = lead_row(lead);
  EXPECT_EQ(l["tags"], json::array({"vip", "VIP"}));
  EXPECT_EQ(l["stage_id"], stage_ids["contacted"]);
  // The follow-up is due in two hours, 7200 seconds, and since the lead had no planned action,
  // that time becomes its next one.
  EXPECT_EQ(l["next_action_at"], iso_from_epoch(clock_ + 7200));
  const json task = query_row(db(), "SELECT * FROM tasks WHERE lead_id = ?1", {lead});
  EXPECT_EQ(task["assignee_id"], agent_id);
  EXPECT_EQ(task["priority"], "normal");
  EXPECT_EQ(task["kind"], "follow_up");
  EXPECT_EQ(task["note"], "By the automation “Try everything”.");

  const json entry = query_row(db(), "SELECT * FROM activities WHERE lead_id = ?1 AND kind = 'automation'", {lead});
  EXPECT_EQ(entry["title"], "Automation: Try everything");
  std::string body;
  // Rebuilds the timeline text from the run's own labels, so the entry on the lead and the run are
  // held to the same wording and order.
  for (const std::string& label : labels(run)) body += (body.empty() ? "" : " · ") + label;
  EXPECT_EQ(entry["body"], body);
  // These two ids are what lead from the timeline entry back to the automation and to this
  // particular run.
  EXPECT_EQ(entry["meta"], json({{"automation_id", a["id"]}, {"run_id", run["id"]}}));
  const json stored = query_row(db(), "SELECT * FROM automations WHERE id = ?1", {id_of(a)});
  EXPECT_EQ(stored["runs_count"], 1) << "a disabled automation can be tried, and the try counts";
  EXPECT_EQ(stored["last_run_at"], now_iso());
  const json notice = query_row(db(), "SELECT * FROM notices WHERE title = 'Call Dilnoza Karimova'");
  // The notice goes to the lead's owner rather than to the administrator who tried the automation.
  EXPECT_EQ(notice["user_id"], agent_id);

  // All failed, all skipped, and no steps at all.
  const json gone =
      automation("Gone", {{"type", "missed_call"}}, json::array({{{"type", "move_stage"}, {"stage_key", "archived"}}}));
  EXPECT_EQ(try_on(gone, lead)["status"], "failed");
  const json idle = automation("Idle", {{"type", "missed_call"}}, json::array({{{"type", "add_tag"}}}));
  EXPECT_EQ(try_on(idle, lead)["status"], "skipped");
  const json empty = automation("Empty", {{"type", "missed_call"}}, json::array());
  // With no steps there is nothing to fail or skip, so the run is simply done.
  EXPECT_EQ(try_on(empty, lead)["status"], "done");
  EXPECT_EQ(last_event()["body"], "Dilnoza Karimova · 0 steps");
  // Run once more for its event alone: one step has to read “1 step”, where none read “0 steps”.
  try_on(idle, lead);
  EXPECT_EQ(last_event()["body"], "Dilnoza Karimova · 1 step");

  EXPECT_EQ(call_error("automations.test", {{"lead_id", lead}}, admin), "invalid: `id` is required.");
  EXPECT_EQ(call_error("automations.test", {{"id", a["id"]}}, admin), "invalid: `lead_id` is required.");
  EXPECT_EQ(call_error("automations.test", {{"id", a["id"]}, {"lead_id", 999}}, admin),
            "not_found: That record no longer exists.");
}

TEST_F(Automations, FollowUpsGoToTheOwnerTheLeastBusyAgentOrTheTester) {
  // No title and a negative delay: the title falls back to the lead's full name, and a due time
  // four hours in the past is raised to the present.
  const json a = automation("Task", {{"type", "missed_call"}},
                            json::array({{{"type", "create_task"}, {"kind", "trial"}, {"due_in_hours", -4}}}));
  const int64_t owned = family({{"owner_id", admin_id}});
  try_on(a, owned);
  json task = query_row(db(), "SELECT * FROM tasks WHERE lead_id = ?1", {owned});
  EXPECT_EQ(task["assignee_id"], admin_id);
  EXPECT_EQ(task["title"], "Follow up with Dilnoza Karimova");
  EXPECT_EQ(task["priority"], "high");
  EXPECT_EQ(task["kind"], "trial");
  EXPECT_EQ(task["due_at"], now_iso());

  const int64_t unowned = family();
  try_on(a, unowned);
  // The lead has no owner, so the follow-up goes to the least busy agent, and aziz is the one
  // agent there is.
  EXPECT_EQ(query_row(db(), "SELECT * FROM tasks WHERE lead_id = ?1", {unowned})["assignee_id"], agent_id);

  // Without active agents the person trying it gets the follow-up; an event run skips it.
  execute_sql(db(), "UPDATE users SET active = 0 WHERE role = 'agent'");
  const int64_t nobody = family();
  try_on(a, nobody);
  EXPECT_EQ(query_row(db(), "SELECT * FROM tasks WHERE lead_id = ?1", {nobody})["assignee_id"], admin_id);
  const int64_t event_lead = family();
  // An event has no person behind it, unlike a try. With every agent inactive there is nobody left
  // to fall back on, so the step is skipped instead of creating a follow-up without an assignee.
  on_lead_event(db(), LeadEvent{LeadEvent::Kind::CallFinished, event_lead, "", "", std::nullopt, "busy"});
  EXPECT_EQ(call("automations.runs", {{"lead_id", event_lead}}, admin)[0]["steps"][0]["label"],
            "Nobody to give the follow-up to");

  // An earlier planned action stays.
  execute_sql(db(), "UPDATE users SET active = 1");
  const int64_t planned = family({{"next_action_at", iso_from_epoch(clock_ - 60)}});
  try_on(a, planned);
  // The follow-up is due now, a minute after the action already planned. The earlier of the two
  // stays as the lead's next action.
  EXPECT_EQ(lead_row(planned)["next_action_at"], iso_from_epoch(clock_ - 60));
}

TEST_F(Automations, LeadEventsStartTheMatchingAutomations) {
  const int64_t other_source = insert_row(db(), "sources", {{"key", "referral"}, {"name", "Referral"}});
  const json tag = json::array({{{"type", "add_tag"}, {"tag", "auto"}}});
  const json from_instagram =
      automation("From Instagram", {{"type", "lead_created"}, {"source_key", "instagram"}}, tag);
  // An empty source key, like a missing one, means any source, including a lead without a source.
  const json any_new = automation("Any new", {{"type", "lead_created"}, {"source_key", ""}}, tag);
  const json to_trial = automation("Into trial", {{"type", "stage_changed"}, {"stage_key", "trial"}}, tag);
  const json any_move = automation("Any move", {{"type", "stage_changed"}}, tag);
  const json missed = automation("Missed", {{"type", "missed_call"}}, tag);
  const json disabled = automation("Disabled", {{"type", "lead_created"}}, tag, false);
  // Stored triggers that do not read as one (cut short, not an object, a type that is no
  // text) start nothing and keep nothing else from starting.
  for (const char* stored : {"{\"type\": \"lead_created\"", "\"lead_created\"", "{\"type\": 5}", "[\"lead_created\"]"})
    execute_sql(db(),
                "INSERT INTO automations (name, trigger_json, actions_json, created_at) VALUES ('Unreadable', ?1, ?2, "
                "?3)",
                {std::string(stored), tag.dump(), now_iso()});

  struct Case {
    std::string name;
    LeadEvent event;
    std::vector<std::string> ran;
  };
  // Reads the runs in id order, so the expected lists also fix the order in which the automations
  // started.
  auto ran_for = [&](int64_t lead) {
    std::vector<std::string> out;
    for (const json& r : query_rows(db(),
                                    "SELECT a.name FROM automation_runs r JOIN automations a ON a.id = r.automation_id "
                                    "WHERE r.lead_id = ?1 ORDER BY r.id",
                                    {lead}))
      out.push_back(r["name"]);
    return out;
  };
  // Each case has its own lead, so runs from one cannot count for another. `family()` starts no
  // automations itself: if it did, “Any new” would appear in each list before its event was sent.
  const int64_t l1 = family({{"source_id", source_id}}), l2 = family({{"source_id", other_source}}), l3 = family(),
                l4 = family(), l5 = family(), l6 = family(), l7 = family(), l8 = family(), l9 = family();
  Case cases[] = {
      {"created from the source", {LeadEvent::Kind::Created, l1, "", "", std::nullopt}, {"From Instagram", "Any new"}},
      {"created from another source", {LeadEvent::Kind::Created, l2, "", "", std::nullopt}, {"Any new"}},
      {"created without a source", {LeadEvent::Kind::Created, l3, "", "", std::nullopt}, {"Any new"}},
      {"moved into trial",
       {LeadEvent::Kind::StageChanged, l4, "new", "trial", std::nullopt},
       {"Into trial", "Any move"}},
      {"moved out of trial", {LeadEvent::Kind::StageChanged, l5, "trial", "qualified", std::nullopt}, {"Any move"}},
      {"busy", {LeadEvent::Kind::CallFinished, l6, "", "", std::nullopt, "busy"}, {"Missed"}},
      {"no answer", {LeadEvent::Kind::CallFinished, l7, "", "", std::nullopt, "no_answer"}, {"Missed"}},
      {"interested", {LeadEvent::Kind::CallFinished, l8, "", "", std::nullopt, "interested"}, {}},
      {"task done", {LeadEvent::Kind::TaskDone, l9, "", "", int64_t{1}}, {}},
  };
  for (const Case& c : cases) {
    // Of the call results tried, “busy” and “no_answer” count as missed, while “interested” starts
    // nothing. A finished task matches no trigger here either. The switched-off automation and the
    // unreadable triggers stay out of every list.
    on_lead_event(db(), c.event);
    EXPECT_EQ(ran_for(*c.event.lead_id), c.ran) << c.name;
  }
  // A moved lead runs the automations; an automation's own move starts none.
  const json mover = automation("Mover", {{"type", "lead_created"}, {"source_key", "referral"}},
                                json::array({{{"type", "move_stage"}, {"stage_key", "trial"}}}));
  // Created through the desk this time, so the lead event comes from the operation itself. “Any
  // new” runs, then “Mover” takes the lead into “trial”; if that move raised an event of its own,
  // “Into trial” and “Any move” would follow.
  const int64_t via_desk =
      create({{"full_name", "Timur"}, {"phone", "+998901112233"}, {"source_id", other_source}})["id"];
  EXPECT_EQ(ran_for(via_desk), (std::vector<std::string>{"Any new", "Mover"}));
  EXPECT_EQ(lead_row(via_desk)["stage_id"], stage_ids["trial"]);
  // The same kind of change made by a person does start automations. The lead leaves “trial” for
  // “qualified”, so “Any move” matches and “Into trial” does not.
  call("leads.move", {{"id", via_desk}, {"stage_key", "qualified"}}, agent);
  EXPECT_EQ(ran_for(via_desk), (std::vector<std::string>{"Any new", "Mover", "Any move"}));
  EXPECT_EQ(runs_for(disabled, via_desk), 0);
}

// The engine keeps the definitions it read; an edit, by the dialog or in the file, counts from the next event.
TEST_F(Automations, AnEditedAutomationRunsAsEditedFromTheNextEvent) {
  const json a = automation("Edit me", {{"type", "missed_call"}}, json::array({{{"type", "add_tag"}, {"tag", "a"}}}));
  // Sends a missed call and returns the lead's tags. Since the step adds a tag, the result tells
  // which version of the definition ran, and an empty list means that none did.
  auto missed_call_on = [&](int64_t lead) {
    on_lead_event(db(), LeadEvent{LeadEvent::Kind::CallFinished, lead, "", "", std::nullopt, "busy"});
    return lead_row(lead)["tags"];
  };
  const int64_t id = id_of(a);
  EXPECT_EQ(missed_call_on(family()), json::array({"a"}));
  // Only the steps are sent, so the trigger stays as it was and the next missed call adds “b”.
  save({{"id", a["id"]}, {"actions", json::array({{{"type", "add_tag"}, {"tag", "b"}}})}});
  EXPECT_EQ(missed_call_on(family()), json::array({"b"}));
  // Now just the trigger changes, and a missed call no longer starts it. This catches a kept
  // definition that takes up new steps but not a new trigger.
  save({{"id", a["id"]}, {"trigger", {{"type", "lead_created"}}}});
  EXPECT_EQ(missed_call_on(family()), json::array());
  // Written straight to the table, past the save operation, so a copy refreshed by saving alone
  // would miss it. The steps still add “b” from the earlier edit, and the timeline takes the new
  // name.
  execute_sql(
      db(), "UPDATE automations SET name = 'Renamed', trigger_json = '{\"type\":\"missed_call\"}' WHERE id = ?1", {id});
  const int64_t lead = family();
  EXPECT_EQ(missed_call_on(lead), json::array({"b"}));
  EXPECT_EQ(query_text(db(), "SELECT title FROM activities WHERE lead_id = ?1 AND kind = 'automation'", {lead}),
            "Automation: Renamed");
  execute_sql(db(), "UPDATE automations SET trigger_json = '{\"type\": \"missed_call\"' WHERE id = ?1", {id});
  EXPECT_EQ(missed_call_on(family()), json::array()) << "a trigger cut short starts nothing";
}

TEST_F(Automations, AFailingRunLeavesNothingAndTheNextStillRuns) {
  const json first = automation("First", {{"type", "missed_call"}}, json::array({{{"type", "add_tag"}, {"tag", "a"}}}));
  const json second =
      automation("Second", {{"type", "missed_call"}}, json::array({{{"type", "add_tag"}, {"tag", "b"}}}));
  // A temporary trigger makes SQLite refuse to count the run of “First”, which fails that run from
  // inside its own work. It names one automation's id, so “Second” is untouched.
  execute_sql(db(), "CREATE TEMP TRIGGER no_first BEFORE UPDATE OF runs_count ON automations WHEN OLD.id = " +
                        std::to_string(id_of(first)) + " BEGIN SELECT RAISE(ABORT, 'counting refused'); END");
  const int64_t lead = family();
  ::testing::internal::CaptureStderr();
  // The call returns normally: the failure goes to stderr under the automation's name, and the
  // events that follow are not held up by it.
  on_lead_event(db(), LeadEvent{LeadEvent::Kind::CallFinished, lead, "", "", std::nullopt, "no_answer"});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[crm] automation First: "), std::string::npos) << err;
  EXPECT_NE(err.find("counting refused"), std::string::npos) << err;
  EXPECT_EQ(runs_for(first, lead), 0) << "no run is left half-written";
  // The tag “a” is missing together with the run and its timeline entry, so a failed run is undone
  // as a whole. “b” shows that the next automation began from an intact lead.
  EXPECT_EQ(lead_row(lead)["tags"], json::array({"b"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM activities WHERE lead_id = ?1 AND kind = 'automation'", {lead}), 1);
  EXPECT_EQ(runs_for(second, lead), 1);
}

TEST_F(Automations, AgentsAreChosenInTurnOrByLoad) {
  // Agents with gaps in their ids: aziz (2), then 4 and 6; an admin and an inactive agent between.
  sign_in_as("filler", "agent");
  execute_sql(db(), "DELETE FROM users WHERE username = 'filler'");
  const int64_t bek = agent_named("bek");
  sign_in_as("boss", "admin");
  const int64_t gone = agent_named("gone");
  execute_sql(db(), "UPDATE users SET active = 0 WHERE id = ?1", {gone});
  const int64_t zara = agent_named("zara");
  // The expected turns rely on this order of ids, not on their exact values. The checks stop the
  // test early if the accounts were numbered differently.
  ASSERT_LT(agent_id, bek);
  ASSERT_LT(bek, zara);

  // With bek as the last one chosen, the next higher active agent is zara. After her the turn
  // wraps round to aziz, then bek, then zara again, passing over the administrator and the
  // inactive agent.
  put_setting(db(), "rr_last_agent", bek);
  std::vector<int64_t> turns;
  for (int i = 0; i < 4; ++i) turns.push_back(pick_agent(db(), "round_robin").value()["id"]);
  EXPECT_EQ(turns, (std::vector<int64_t>{zara, agent_id, bek, zara}));
  EXPECT_EQ(get_setting(db(), "rr_last_agent"), json(zara));
  put_setting(db(), "rr_last_agent", "zara");
  // An empty strategy takes turns as well. This call also leaves aziz stored as the last agent, on
  // which the checks below depend.
  EXPECT_EQ(pick_agent(db(), "")->at("id"), agent_id) << "a turn that is not a number starts again";

  // Least busy counts open leads only; ties go to the lower id; nothing is stored.
  raw_lead({{"owner_id", agent_id}});
  // bek's lead is in “enrolled”, which does not count as open, so bek has none while the other two
  // have one each.
  raw_lead({{"owner_id", bek}, {"stage_id", stage_ids["enrolled"]}});
  raw_lead({{"owner_id", zara}});
  json least = pick_agent(db(), "least_busy").value();
  EXPECT_EQ(least["id"], bek);
  EXPECT_EQ(least["open_n"], 0);
  raw_lead({{"owner_id", bek}});
  // bek now has one open lead too. All three are level, and the lowest id, aziz, wins.
  EXPECT_EQ(pick_agent(db(), "least_busy")->at("id"), agent_id);
  // Two choices by load later, the stored turn is still the one that the empty strategy left:
  // choosing by load does not move it.
  EXPECT_EQ(get_setting(db(), "rr_last_agent"), json(agent_id));

  // An assignment through a step moves the turn and writes the timeline.
  const json assign = automation("Assign", {{"type", "missed_call"}},
                                 json::array({{{"type", "assign_owner"}, {"strategy", "round_robin"}},
                                              {{"type", "assign_owner"}, {"strategy", "round_robin"}}}));
  const int64_t lead = family();
  EXPECT_EQ(labels(try_on(assign, lead)),
            (std::vector<std::string>{"Assign to bek Person", "Already with bek Person"}));
  EXPECT_EQ(lead_row(lead)["owner_id"], bek);
  const json entry = query_row(db(), "SELECT * FROM activities WHERE lead_id = ?1 AND kind = 'owner'", {lead});
  EXPECT_EQ(entry["title"], "Assigned to bek Person");
  EXPECT_EQ(entry["meta"], json({{"to", bek}, {"automation_id", assign["id"]}}));

  execute_sql(db(), "UPDATE users SET active = 0 WHERE role = 'agent'");
  EXPECT_FALSE(pick_agent(db(), "round_robin"));
  EXPECT_FALSE(pick_agent(db(), "least_busy"));
  // With no active agent the choice comes back empty and the stored turn stays at bek, so the
  // rotation can resume from there once agents are active again.
  EXPECT_EQ(get_setting(db(), "rr_last_agent"), json(bek));
  EXPECT_EQ(labels(try_on(assign, family())), (std::vector<std::string>(2, "Nobody to assign the lead to")));
}

// The steps after an assignment read the new owner: the message names them, the follow-up is theirs.
TEST_F(Automations, TheStepsAfterAnAssignmentReadTheNewOwner) {
  const int64_t tpl = template_row("Owner", "{{manager}} will call");
  // The assignment has to come first here. If the run kept the lead as it was read at the start,
  // the message would have no manager to name and the follow-up no owner to go to.
  const json then = automation("Assign, then write", {{"type", "missed_call"}},
                               json::array({{{"type", "assign_owner"}, {"strategy", "round_robin"}},
                                            {{"type", "send_message"}, {"channel", "sms"}, {"template_id", tpl}},
                                            {{"type", "create_task"}, {"title", "Ring"}}}));
  const int64_t lead = family();
  EXPECT_EQ(labels(try_on(then, lead)),
            (std::vector<std::string>{"Assign to aziz Person", "Send an SMS: Owner", "Follow-up for aziz: Ring"}));
  EXPECT_EQ(query_text(db(), "SELECT body FROM messages WHERE lead_id = ?1", {lead}), "aziz will call");
  EXPECT_EQ(query_int(db(), "SELECT assignee_id FROM tasks WHERE lead_id = ?1", {lead}), agent_id);
}

TEST_F(Automations, MessageStepLabels) {
  struct Case {
    std::string channel;
    int64_t minutes;
    std::string label;
  } cases[] = {
      {"app", 0, "Send to the Orrinvale app: T"}, {"sms", 0, "Send an SMS: T"},
      {"email", 0, "Send an e-mail: T"},          {"", 0, "Send an e-mail: T"},
      {"app", 59, "Orrinvale app in 59 min: T"},  {"sms", 90, "SMS in 1 h: T"},
      {"email", 1439, "E-mail in 23 h: T"},       {"sms", 1500, "SMS in 1 d: T"},
  };
  // Delays are cut down to whole units: 90 minutes read as 1 h, 1439 as 23 h and 1500, which is 25
  // hours, as 1 d. With no delay the label has a verb, “Send an SMS”, instead of a time. An empty
  // channel reads as e-mail.
  for (const Case& c : cases) EXPECT_EQ(step_label(c.channel, c.minutes, "T"), c.label) << c.channel << c.minutes;
}

TEST_F(Automations, RefusedMessagesAreSkippedWithTheirReason) {
  const int64_t tpl = template_row("Hello");
  const json sms = automation("SMS", {{"type", "missed_call"}},
                              json::array({{{"type", "send_message"}, {"channel", "sms"}, {"template_id", tpl}}}));
  const json no_consent = try_on(sms, family({{"consent_sms", false}}));
  // The reason is added to the usual label, so the run shows what would have been sent and why it
  // was not.
  EXPECT_EQ(no_consent["steps"][0]["label"], "Send an SMS: Hello (no consent for SMS)");
  EXPECT_EQ(no_consent["steps"][0]["status"], "skipped");
  EXPECT_EQ(no_consent["steps"][0]["at"], now_iso());
  // The message is the automation's one step, so skipping it makes the whole run skipped.
  EXPECT_EQ(no_consent["status"], "skipped");

  put_setting(db(), "channels", {{"sms", {{"enabled", false}}}});
  // This lead has no consent problem, so the reason shows that the centre's own channel setting is
  // checked as well.
  EXPECT_EQ(try_on(sms, family())["steps"][0]["label"], "Send an SMS: Hello (the channel is switched off)");
}

TEST_F(Automations, ADelayedSmsIsScheduledAndDoneWhenItLeaves) {
  put_setting(db(), "is_demo", true);
  // At speed 60 a minute passes in a second, so the one-minute delay below falls due after a
  // single second of the clock.
  put_setting(db(), "demo_speed", 60);
  const int64_t tpl = template_row("Reminder", "See you, {{name}}");
  const json a = automation(
      "Later", {{"type", "missed_call"}},
      json::array({{{"type", "send_message"}, {"channel", "sms"}, {"template_id", tpl}, {"delay_minutes", 1}},
                   {{"type", "add_tag"}, {"tag", "reminded"}}}));
  const int64_t lead = family();
  json run = try_on(a, lead);
  // The second step was carried out at once, but a scheduled step keeps the run open.
  EXPECT_EQ(run["status"], "running");
  // The label keeps the delay as it was written, one minute, while the time is the shortened one,
  // a second from now.
  EXPECT_EQ(run["steps"][0],
            json({{"label", "SMS in 1 min: Reminder"}, {"status", "scheduled"}, {"at", iso_from_epoch(clock_ + 1)}}));
  const json m = query_row(db(), "SELECT * FROM messages WHERE automation_id = ?1", {id_of(a)});
  // The text is filled in when the message is scheduled, not when it leaves, so the stored body
  // already has the name.
  EXPECT_EQ(m["body"], "See you, Dilnoza");
  EXPECT_EQ(m["send_at"], iso_from_epoch(clock_ + 1));

  pass();
  EXPECT_EQ(call("automations.runs", {{"lead_id", lead}}, admin)[0]["status"], "running") << "not due yet";
  advance(1);
  script_engine_draws({0.99, 0.0});  // the SMS is not failed by the operator
  pass();
  run = call("automations.runs", {{"lead_id", lead}}, admin)[0];
  // The pass that sends the message also closes its step and, with nothing else waiting, the run.
  EXPECT_EQ(run["status"], "done");
  EXPECT_EQ(run["steps"][0]["status"], "done");
  // The step's time moves from when it was planned to when the message left.
  EXPECT_EQ(run["steps"][0]["at"], now_iso());
  EXPECT_EQ(last_event()["kind"], "message.status");
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE kind = 'automation.run' AND title = 'Automation step done'"), 1);

  // Outside the sample a delay is real minutes.
  put_setting(db(), "is_demo", false);
  const json slow = automation(
      "Slow", {{"type", "missed_call"}},
      json::array({{{"type", "send_message"}, {"channel", "sms"}, {"template_id", tpl}, {"delay_minutes", 30}}}));
  // Away from the sample the speed no longer applies, although it is still stored: 30 minutes are
  // 1800 seconds.
  EXPECT_EQ(try_on(slow, lead)["steps"][0]["at"], iso_from_epoch(clock_ + 1800));
}

TEST_F(Automations, AMessageThatFailsEndsItsRun) {
  const int64_t tpl = template_row("Hello");
  const json a = automation("Send", {{"type", "missed_call"}},
                            json::array({{{"type", "send_message"}, {"channel", "sms"}, {"template_id", tpl}},
                                         {{"type", "add_tag"}, {"tag", "x"}}}));
  // The operator refuses the number after the message left: the step that was done fails.
  const int64_t lead = family();
  try_on(a, lead);
  // Scripted so that the operator will refuse this message; the higher first draw in the previous
  // test let it through. The refusal does not come at once, so the step reads as done after this
  // pass.
  script_engine_draws({0.0, 0.0});
  pass();
  EXPECT_EQ(call("automations.runs", {{"lead_id", lead}}, admin)[0]["steps"][0]["status"], "done");
  // Two seconds later the second pass brings the refusal and turns the finished step into a failed
  // one, so “done” on a message step is not final.
  advance(2);
  pass();
  json run = call("automations.runs", {{"lead_id", lead}}, admin)[0];
  EXPECT_EQ(run["steps"][0]["status"], "failed");
  // The run stays done, because adding the tag succeeded.
  EXPECT_EQ(run["status"], "done");

  // A message that cannot be handed over fails its scheduled step, however many runs wait.
  const int64_t other = family();
  for (int i = 0; i < 7; ++i) try_on(a, other);
  // Each of the seven tries queued one message for this lead, so the lowest id belongs to the
  // first try.
  const int64_t first_message =
      query_int(db(), "SELECT MIN(id) FROM messages WHERE lead_id = ?1 AND automation_id IS NOT NULL", {other});
  // Blocks that single message at the moment it would be marked as sent. The other six go through
  // the same pass and must not be held up.
  execute_sql(db(), "CREATE TEMP TRIGGER no_send BEFORE UPDATE OF status ON messages WHEN NEW.id = " +
                        std::to_string(first_message) +
                        " AND NEW.status = 'sent' BEGIN SELECT RAISE(ABORT, 'no'); END");
  pass();
  const json runs = call("automations.runs", {{"lead_id", other}}, admin);
  ASSERT_EQ(runs.size(), 7u);
  // Runs are listed newest first, so the first try, whose message was blocked, is the last of the
  // seven.
  EXPECT_EQ(runs[6]["steps"][0]["status"], "failed");
  // Its message failed, but this first try was also the one that put the tag on the lead, and that
  // done step makes the run done. The later tries found the tag there and are done through their
  // messages.
  EXPECT_EQ(runs[6]["status"], "done");
  for (int i = 0; i < 6; ++i) EXPECT_EQ(runs[i]["steps"][0]["status"], "done") << i;
  EXPECT_EQ(count("SELECT COUNT(*) FROM automation_runs WHERE status = 'running'"), 0);
}

TEST_F(Automations, AtMostThreeRunsInTenSecondsAreNoticed) {
  const json a = automation("Quick", {{"type", "missed_call"}}, json::array());
  const int64_t lead = family();
  for (int i = 0; i < 4; ++i) try_on(a, lead);
  advance(9);
  try_on(a, lead);
  advance(1);
  try_on(a, lead);
  std::vector<bool> noticed;
  for (const json& e : query_rows(db(), "SELECT notify FROM events WHERE kind = 'automation.run' ORDER BY seq"))
    noticed.push_back(e["notify"].get<bool>());
  // The runs fall at seconds 0, 0, 0, 0, 9 and 10. The first three fill the allowance, the fourth
  // and fifth are still within ten seconds of them, and at second 10 those three no longer count.
  // The runs themselves take place and are recorded either way.
  EXPECT_EQ(noticed, (std::vector<bool>{true, true, true, false, false, true}));
  // One notice for each run that passed the gate, addressed to nobody in particular: four of the
  // six.
  EXPECT_EQ(count("SELECT COUNT(*) FROM notices WHERE title = 'Automation ran: Quick' AND user_id IS NULL"), 4);
}

TEST_F(Automations, RunsAreListedNewestFirstWithinTheirLimit) {
  const json a = automation("Listed", {{"type", "missed_call"}}, json::array());
  const int64_t lead = family();
  for (int i = 0; i < 3; ++i) try_on(a, lead);
  advance(60);
  // Started a minute after the others, so it has to come first in the list whatever the limit.
  const int64_t last = try_on(a, lead)["id"];
  struct Case {
    json limit;
    size_t n;
  } cases[] = {{json(), 4}, {0, 1}, {-3, 1}, {2, 2}, {2.5, 4}, {"2", 4}, {100000, 4}};
  // Four runs exist. Limits below 1 are raised to 1, while a fraction or text is no limit at all
  // and falls back to the default, which is above four and so returns everything.
  for (const Case& c : cases) {
    json args = {{"automation_id", a["id"]}};
    if (!c.limit.is_null()) args["limit"] = c.limit;
    const json runs = call("automations.runs", args, admin);
    EXPECT_EQ(runs.size(), c.n) << c.limit.dump();
    EXPECT_EQ(runs[0]["id"], last);
  }
  // Called directly and without a person, which brings the total to 505 runs, enough to reach the
  // upper bound of 500.
  for (int i = 0; i < 501; ++i) run_automation(db(), query_row(db(), "SELECT * FROM automations"), lead, std::nullopt);
  EXPECT_EQ(call("automations.runs", {{"limit", 9999}}, admin).size(), 500u);
  EXPECT_EQ(call("automations.runs", {{"lead_id", "1"}}, admin).size(), 50u) << "a text filter is ignored";

  execute_sql(db(), "DELETE FROM leads WHERE id = ?1", {lead});
  execute_sql(db(), "DELETE FROM automations");
  const json run = call("automations.runs", {{"limit", 1}}, admin)[0];
  EXPECT_EQ(run["lead_name"], "Removed lead");
  EXPECT_EQ(run["automation_name"], "Removed automation");
}

// The limit as the page sends it, parsed from text: a small non-negative number is held unsigned.
TEST_F(Automations, RunsTakeALimitParsedFromARequest) {
  const json a = automation("Parsed", {{"type", "missed_call"}}, json::array());
  const int64_t lead = family();
  {
    // One savepoint around the inserts, so SQLite does not commit 505 separate transactions. It is
    // committed before the lists are read.
    Savepoint sp(db());
    for (int i = 0; i < 505; ++i)
      insert_row(db(), "automation_runs",
                 {{"automation_id", a["id"]}, {"lead_id", lead}, {"started_at", iso_from_epoch(kFixedNow - i)}});
    sp.commit();
  }
  struct Case {
    const char* args;
    size_t n;
  } cases[] = {{R"({"limit":0})", 1},       {R"({"limit":1})", 1},  {R"({"limit":2})", 2},    {R"({"limit":5})", 5},
               {R"({"limit":10000})", 500}, {R"({"limit":-1})", 1}, {R"({"limit":2.5})", 50}, {"{}", 50}};
  // The JSON library keeps a parsed 5 as unsigned but a C++ int as signed, so a check for the
  // signed kind alone would pass the previous test and fail here. All 505 runs belong to one
  // automation, so the filter must not change the counts: 500 at most and 50 by default.
  for (const Case& c : cases) {
    json args = json::parse(c.args);
    EXPECT_EQ(call("automations.runs", args, admin).size(), c.n) << c.args;
    args["automation_id"] = a["id"];
    EXPECT_EQ(call("automations.runs", args, admin).size(), c.n) << c.args << " with automation_id";
  }
}

// --- The timed scan.

TEST_F(Automations, AnOverdueFollowUpFiresOncePerLeadPerDay) {
  const json a = automation("Overdue", {{"type", "task_overdue"}, {"hours", 1}},
                            json::array({{{"type", "notify"}, {"text", "Overdue"}}}));
  // The offset is in seconds from the present clock, and a negative one is overdue. The due time
  // is fixed when the task is created, so moving the clock on makes it later still.
  auto task_for = [&](int64_t lead, int64_t due_offset, bool done = false) {
    insert_row(db(), "tasks",
               {{"lead_id", lead},
                {"assignee_id", agent_id},
                {"title", "Call"},
                {"due_at", iso_from_epoch(clock_ + due_offset)},
                {"done_at", done ? json(now_iso()) : json()},
                {"created_at", now_iso()}});
  };
  const int64_t late = family();
  task_for(late, -7200);
  task_for(late, -5400);  // two overdue tasks count once
  const int64_t recent = family();
  task_for(recent, -1800);  // not an hour late yet
  const int64_t done = family();
  task_for(done, -7200, true);
  const int64_t won = family({{"stage_id", stage_ids["enrolled"]}});
  task_for(won, -7200);
  // Overdue by 15 days, which is further back than the scan looks, so old neglected tasks do not
  // set off a flood of runs.
  const int64_t ancient = family();
  task_for(ancient, -15 * 86400);

  EXPECT_EQ(scan(), "");
  EXPECT_EQ(runs_for(a, late), 1);
  for (int64_t lead : {recent, done, won, ancient}) EXPECT_EQ(runs_for(a, lead), 0) << lead;
  // The task is still overdue, so it is the earlier run that keeps this scan from starting
  // another.
  scan();
  EXPECT_EQ(runs_for(a, late), 1);
  // Half an hour more brings the second lead's task to exactly 3600 seconds late, and the limit
  // itself already counts.
  advance(1800);
  scan();
  EXPECT_EQ(runs_for(a, recent), 1) << "an hour late now";
  // The half hour already passed is taken off, so the clock now stands 23 hours after the first
  // run, still inside the guard's day.
  advance(23 * 3600 - 1800);
  scan();
  EXPECT_EQ(runs_for(a, late), 1) << "23 hours after its run";
  advance(2 * 3600);
  scan();
  EXPECT_EQ(runs_for(a, late), 2) << "25 hours after its run";
}

TEST_F(Automations, TheScanTakesTheBestLeadsUpToItsCap) {
  const json a = automation("Silent", {{"type", "inactive"}}, json::array());
  std::vector<int64_t> leads;
  // Thirty leads, three for each score from 0 to 9, last contacted 15 days ago and so past the
  // default of 14. That is five more than one scan takes.
  for (int i = 0; i < 30; ++i)
    leads.push_back(family({{"score", i % 10}, {"last_contact_at", iso_from_epoch(clock_ - 15 * 86400)}}));
  // This lead and the next two have the highest scores, so they would head the list if they
  // qualified: one was never contacted, one was contacted an hour ago and one must not be
  // contacted.
  const int64_t never = family({{"score", 90}});
  const int64_t quiet_an_hour = family({{"score", 90}, {"last_contact_at", iso_from_epoch(clock_ - 3600)}});
  const int64_t blocked =
      family({{"score", 90}, {"do_not_contact", true}, {"last_contact_at", iso_from_epoch(clock_ - 20 * 86400)}});
  scan();
  std::vector<int64_t> ran, expected;
  for (const json& r : query_rows(db(), "SELECT lead_id FROM automation_runs ORDER BY id")) ran.push_back(r["lead_id"]);
  // Works out the expected order apart from the scan: score from high to low, then lower id first,
  // which the stable sort preserves. The leads were created one after another, so the distance
  // from the first id gives the score back.
  std::vector<int64_t> by_score = leads;
  std::stable_sort(by_score.begin(), by_score.end(),
                   [&](int64_t x, int64_t y) { return (x - leads[0]) % 10 > (y - leads[0]) % 10; });
  expected.assign(by_score.begin(), by_score.begin() + 25);
  EXPECT_EQ(ran, expected);
  advance(20);
  scan();
  EXPECT_EQ(count("SELECT COUNT(*) FROM automation_runs"), 30) << "the other five in the next scan";
  scan();
  EXPECT_EQ(count("SELECT COUNT(*) FROM automation_runs"), 30) << "the guard holds for 7 days";
  for (int64_t lead : {never, quiet_an_hour, blocked}) EXPECT_EQ(runs_for(a, lead), 0);
  // Just past the guard's seven days the leads qualify again. Two scans follow, as the cap splits
  // the second round into 25 and 5 like the first.
  advance(7 * 86400 + 60);
  scan();
  EXPECT_EQ(count("SELECT COUNT(*) FROM automation_runs"), 55);
  scan();
  EXPECT_EQ(count("SELECT COUNT(*) FROM automation_runs"), 60);
  // A third round would be due after another eight days, but each of the thirty leads has had its
  // two runs, so their total stays at 60.
  advance(8 * 86400);
  scan();
  // By now the lead quiet for an hour has been quiet for 15 days.
  EXPECT_EQ(runs_for(a, quiet_an_hour), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM automation_runs WHERE lead_id <> ?1", {quiet_an_hour}), 60)
      << "at most two runs per lead, ever";
}

TEST_F(Automations, TimedWindowsByTriggerType) {
  // The cases sit close to either side of a limit. Without hours, “no_reply” waits 72, so 73
  // qualifies and 71 does not. A setting of 0.05 hours is raised to 0.1, which is 360 seconds: 300
  // seconds of silence are too few and 420 are enough.
  struct Case {
    std::string name;
    json trigger;
    json lead;
    std::vector<json> messages;  // direction, status, seconds ago
    std::vector<json> tasks;     // kind, due offset in seconds
    bool qualifies;
  } cases[] = {
      {"no reply, last outbound 73 h ago",
       {{"type", "no_reply"}},
       json::object(),
       {{"out", "sent", 73 * 3600}},
       {},
       true},
      {"no reply, last outbound 71 h ago",
       {{"type", "no_reply"}},
       json::object(),
       {{"out", "sent", 71 * 3600}},
       {},
       false},
      {"no reply, answered since",
       {{"type", "no_reply"}, {"hours", 1}},
       json::object(),
       {{"out", "sent", 7200}, {"in", "received", 3600}},
       {},
       false},
      {"no reply, another still queued",
       {{"type", "no_reply"}, {"hours", 1}},
       json::object(),
       {{"out", "sent", 7200}, {"out", "queued", 7300}},
       {},
       false},
      {"no reply, 0.05 h counts as 0.1 h",
       {{"type", "no_reply"}, {"hours", 0.05}},
       json::object(),
       {{"out", "sent", 300}},
       {},
       false},
      {"no reply, 0.05 h: 7 minutes",
       {{"type", "no_reply"}, {"hours", 0.05}},
       json::object(),
       {{"out", "sent", 420}},
       {},
       true},
      {"no reply, over 14 days",
       {{"type", "no_reply"}, {"hours", 1}},
       json::object(),
       {{"out", "sent", 15 * 86400}},
       {},
       false},
      {"no reply, do not contact",
       {{"type", "no_reply"}, {"hours", 1}},
       {{"do_not_contact", true}},
       {{"out", "sent", 7200}},
       {},
       false},
      {"overdue, -3 h counts as 0",
       {{"type", "task_overdue"}, {"hours", -3}},
       json::object(),
       {},
       {{"call", -1}},
       true},
      {"overdue, default an hour", {{"type", "task_overdue"}}, json::object(), {}, {{"call", -3000}}, false},
      {"trial in 23 h", {{"type", "trial_reminder"}}, json::object(), {}, {{"trial", 23 * 3600}}, true},
      {"trial in 25 h", {{"type", "trial_reminder"}}, json::object(), {}, {{"trial", 25 * 3600}}, false},
      {"trial an hour ago", {{"type", "trial_reminder"}}, json::object(), {}, {{"trial", -3600}}, false},
      {"a call in 2 h is no trial", {{"type", "trial_reminder"}}, json::object(), {}, {{"call", 7200}}, false},
      {"trial, do not contact", {{"type", "trial_reminder"}}, {{"do_not_contact", true}}, {}, {{"trial", 3600}}, false},
      {"inactive, 14 days by default",
       {{"type", "inactive"}},
       {{"last_contact_at", iso_from_epoch(clock_ - 13 * 86400)}},
       {},
       {},
       false},
      {"inactive, days 2",
       {{"type", "inactive"}, {"days", 2}},
       {{"last_contact_at", iso_from_epoch(clock_ - 3 * 86400)}},
       {},
       {},
       true},
      {"inactive, over 90 days",
       {{"type", "inactive"}, {"days", 2}},
       {{"last_contact_at", iso_from_epoch(clock_ - 91 * 86400)}},
       {},
       {},
       false},
  };
  for (const Case& c : cases) {
    // Leaves this case's automation as the only one. Leads from earlier cases stay and may match
    // it too, so the result is counted for this case's lead alone.
    execute_sql(db(), "DELETE FROM automations");
    const json a = automation(c.name, c.trigger, json::array());
    const int64_t lead = family(c.lead);
    for (const json& m : c.messages)
      raw_message({{"lead_id", lead},
                   {"direction", m[0]},
                   {"status", m[1]},
                   {"created_at", iso_from_epoch(clock_ - m[2].get<int64_t>())}});
    for (const json& t : c.tasks)
      insert_row(db(), "tasks",
                 {{"lead_id", lead},
                  {"assignee_id", agent_id},
                  {"title", "T"},
                  {"kind", t[0]},
                  {"due_at", iso_from_epoch(clock_ + t[1].get<int64_t>())},
                  {"created_at", now_iso()}});
    // A case that expects no run would also pass if the automation had failed, so the scan must be
    // silent as well.
    EXPECT_EQ(scan(), "") << c.name;
    EXPECT_EQ(runs_for(a, lead), c.qualifies ? 1 : 0) << c.name;
  }
}

TEST_F(Automations, AbsurdWindowsAreClampedAndNeverStopTheScan) {
  // Chosen to tell the clamped limits apart: quiet for 30 days is short of the longest window for
  // silence, while the trial 80 days ahead is inside the longest look-ahead.
  const int64_t lead = family({{"last_contact_at", iso_from_epoch(clock_ - 30 * 86400)}});
  insert_row(db(), "tasks",
             {{"lead_id", lead},
              {"assignee_id", agent_id},
              {"title", "T"},
              {"kind", "trial"},
              {"due_at", iso_from_epoch(clock_ + 80 * 86400)},
              {"created_at", now_iso()}});
  const json huge_overdue = automation("Overdue", {{"type", "task_overdue"}, {"hours", 1e300}}, json::array());
  const json huge_inactive = automation("Inactive", {{"type", "inactive"}, {"days", 1e300}}, json::array());
  const json huge_trial = automation("Trial", {{"type", "trial_reminder"}, {"hours", 1e300}}, json::array());
  // 2^62 minutes or hours would overflow a 64-bit count of seconds when multiplied, so the delay
  // has to be cut before it is converted. With 24 hours of look-ahead the scan leaves this
  // automation alone, and it is tried by hand below.
  const json huge_delay = automation("Delay", {{"type", "trial_reminder"}, {"hours", 24}},
                                     json::array({{{"type", "send_message"},
                                                   {"channel", "sms"},
                                                   {"template_id", template_row("T")},
                                                   {"delay_minutes", int64_t{1} << 62}},
                                                  {{"type", "create_task"}, {"due_in_hours", int64_t{1} << 62}}}));
  EXPECT_EQ(scan(), "");
  EXPECT_EQ(runs_for(huge_overdue, lead), 0);
  EXPECT_EQ(runs_for(huge_inactive, lead), 0) << "no lead was quiet for 90 days";
  EXPECT_EQ(runs_for(huge_trial, lead), 1) << "a trial 80 days ahead is within the longest look-ahead";
  const json run = try_on(huge_delay, lead);
  EXPECT_EQ(run["steps"][0]["at"], iso_from_epoch(clock_ + kLongestStepDelayMinutes * 60));
  EXPECT_EQ(run["steps"][1]["status"], "done");
  // The follow-up's delay meets the same bound as the message's. Its due time is the latest in the
  // table, beyond the trial at 80 days, so the maximum picks it out.
  EXPECT_EQ(query_text(db(), "SELECT MAX(due_at) FROM tasks"), iso_from_epoch(clock_ + kLongestStepDelayMinutes * 60));
}

TEST_F(Automations, TheSampleScanIsPacedAndRunsOneLead) {
  put_setting(db(), "is_demo", true);
  put_setting(db(), "demo_speed", 60);
  // Two automations with the same trigger, so that every lead suits both and the test can see
  // which of them gets a turn.
  const json a = automation("Silent", {{"type", "no_reply"}}, json::array());
  const json b = automation("Silent too", {{"type", "no_reply"}}, json::array());
  std::vector<int64_t> leads;
  for (int i = 0; i < 3; ++i) {
    leads.push_back(family());
    // 72 hours at speed 60 are 72 minutes.
    raw_message({{"lead_id", leads.back()}, {"status", "sent"}, {"created_at", iso_from_epoch(clock_ - 73 * 60)}});
  }
  scan(true);
  EXPECT_EQ(count("SELECT COUNT(*) FROM automation_runs"), 0) << "the first attempt only sets the pace";
  advance(74);
  scan(true);
  EXPECT_EQ(count("SELECT COUNT(*) FROM automation_runs"), 0);
  // This completes 75 seconds since the first attempt; at 74 the scan still did nothing.
  advance(1);
  script_engine_draws({0.0});  // the pause after a run: 240 seconds
  scan(true);
  EXPECT_EQ(count("SELECT COUNT(*) FROM automation_runs"), 1);
  // Three leads and two automations qualify, yet one scan starts a single run: the first
  // automation on the first lead.
  EXPECT_EQ(runs_for(a, leads[0]), 1);
  advance(239);
  scan(true);
  EXPECT_EQ(count("SELECT COUNT(*) FROM automation_runs"), 1);
  advance(1);
  scan(true);
  EXPECT_EQ(count("SELECT COUNT(*) FROM automation_runs"), 2);
  // 240 seconds after that run the first automation goes on to its second lead. The second
  // automation has had no turn yet, as the first still had leads to take.
  EXPECT_EQ(runs_for(a, leads[1]), 1);
  EXPECT_EQ(runs_for(b, leads[0]), 0);
}

TEST_F(Automations, TheEnginePassScansOnlyWhenNotLinked) {
  const json a = automation("Silent", {{"type", "inactive"}, {"days", 1}}, json::array());
  const int64_t lead = family({{"last_contact_at", iso_from_epoch(clock_ - 2 * 86400)}});
  // The lead qualifies already, so the link is the one thing that keeps this pass from starting
  // the automation.
  execute_sql(db(), "UPDATE sync_control SET active = 1 WHERE id = 1");
  pass();
  EXPECT_EQ(runs_for(a, lead), 0);
  execute_sql(db(), "UPDATE sync_control SET active = 0 WHERE id = 1");
  advance(20);
  pass();
  // The same lead runs once the link is off, which shows that the earlier pass held the scan back
  // and not the lead's own data.
  EXPECT_EQ(runs_for(a, lead), 1);
}

// --- The sample centre.

class SampleAutomations : public Workspace {};

TEST_F(SampleAutomations, ANewEnquiryIsAssignedInTurnAndWelcomed) {
  call("workspace.start_sample");
  ASSERT_EQ(query_int(db(), "SELECT COUNT(*) FROM automations WHERE enabled = 1"), 6);
  const int64_t admin = query_int(db(), "SELECT id FROM users WHERE role = 'admin' ORDER BY id LIMIT 1");
  const std::string token = new_uuid_v4();
  // The sessions table holds a digest of the token while the calls below present the token itself.
  // Writing the session directly signs the administrator in without a password.
  insert_row(db(), "sessions", {{"token", token_digest(token)}, {"user_id", admin}, {"created_at", now_iso()}});
  std::vector<int64_t> agents;
  // In id order, because that is the order in which the turns go round.
  for (const json& r : query_rows(db(), "SELECT id FROM users WHERE role = 'agent' AND active = 1 ORDER BY id"))
    agents.push_back(r["id"]);
  ASSERT_GE(agents.size(), 2u);

  for (int i = 0; i < 2; ++i) {
    const auto stored = get_setting(db(), "rr_last_agent");
    // A turn that is missing or not an integer counts as 0, which is below every id, so the first
    // agent is expected.
    const int64_t last = stored && stored->is_number_integer() ? stored->get<int64_t>() : 0;
    // Repeats the rule of taking turns on its own: the first agent with a higher id than the last
    // one, or the first of all when there is none. The second round then starts from the turn the
    // first one stored.
    auto next = std::find_if(agents.begin(), agents.end(), [&](int64_t id) { return id > last; });
    const int64_t expected = next == agents.end() ? agents.front() : *next;
    // Having the app and consenting to SMS lets both messages of the welcome be scheduled. The
    // phone number differs from round to round.
    const json lead = call("leads.create",
                           {{"lead",
                             {{"full_name", "Kamola Yusupova"},
                              {"phone", "+998 93 555-0" + std::to_string(10 + i)},
                              {"app_installed", true},
                              {"consent_sms", true}}}},
                           token)["lead"];
    const int64_t id = lead["id"];
    EXPECT_EQ(query_int(db(), "SELECT owner_id FROM leads WHERE id = ?1", {id}), expected) << i;
    EXPECT_EQ(get_setting(db(), "rr_last_agent"), json(expected));
    const json run = call("automations.runs", {{"lead_id", id}}, token).at(0);
    EXPECT_EQ(run["automation_name"], "Welcome a new lead");
    EXPECT_EQ(run["status"], "running") << "the SMS waits its minute, a second in the sample";
    std::vector<std::string> statuses;
    for (const json& s : run["steps"]) statuses.push_back(s["status"]);
    // The two messages wait while the steps before and after them are done at once: a scheduled
    // step does not hold up the next.
    EXPECT_EQ(statuses, (std::vector<std::string>{"done", "scheduled", "scheduled", "done"}));
    EXPECT_EQ(run["steps"][2]["label"],
              "SMS in 1 min: " + query_text(db(), "SELECT name FROM templates WHERE id = 2").value());
    // The clock has not moved since the start, and one minute in the sample is one second.
    EXPECT_EQ(run["steps"][2]["at"], iso_from_epoch(kFixedNow + 1));
    // The call belongs to the agent chosen a moment earlier in the same run, so the follow-up step
    // saw the new owner.
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM tasks WHERE lead_id = ?1 AND kind = 'call' AND assignee_id = ?2",
                        {id, expected}),
              1);
  }
}

}  // namespace
}  // namespace crm::test
