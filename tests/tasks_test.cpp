// Follow-ups: planning, listing by scope, changing, completing and deleting them, and the
// lead's next action that follows every change, through the real router.
#include <gtest/gtest.h>

#include "desk_fixture.h"

namespace crm {
namespace {

// Drives the follow-up methods through the router and checks the answer together with what each
// call leaves behind: the stored task, the lead's next_action_at, the timeline, notices and
// events. Most tests plan a task, change it and read the lead row again, because next_action_at
// follows the earliest open task of that lead. Listing tests insert tasks straight into the table
// instead, to choose due and done times freely. The clock stands at 11:53 UTC on 8 December 2026
// unless a test moves it, and the expected times are worked out from that.
class Tasks : public test::Desk {
 protected:
  // The base comes first, since the lead is written into the workspace it sets up.
  void SetUp() override {
    Desk::SetUp();
    lead_id = raw_lead({{"full_name", "Sardor Aliyev"}, {"phone", "+998935550011"}});
  }
  // An empty token stands for the agent, so tests pass one just where somebody else does the
  // planning.
  json plan(const json& task, const std::string& token = "") {
    return call("tasks.create", {{"task", task}}, token.empty() ? agent : token);
  }
  // Reads the stored lead row and not an answer of the router, so it shows what a change really
  // saved.
  json next_action() { return lead_row(lead_id)["next_action_at"]; }
  json list(const json& args) { return call("tasks.list", args, agent); }
  // Keeps the order of the list, so comparing titles checks the sorting as well as the selection.
  std::vector<std::string> titles(const json& args) {
    std::vector<std::string> out;
    const json rows = list(args);
    for (const json& t : rows) out.push_back(t["title"].get<std::string>());
    return out;
  }
  // Goes round the router, so no notice, event or timeline entry comes with it, and done_at can be
  // set, which tasks.update does not allow. A null done_at leaves the task open.
  int64_t raw_task(const std::string& title, const std::string& due, const json& done_at = nullptr) {
    return insert_row(db(), "tasks",
                      {{"title", title},
                       {"assignee_id", agent_id},
                       {"due_at", due},
                       {"done_at", done_at},
                       {"created_at", now_iso()}});
  }

  int64_t lead_id = 0;
};

TEST_F(Tasks, PlanningWithOnlyATitleFillsTheDefaults) {
  // Blanks around the title are cut when planning; tasks.update, by contrast, keeps them.
  json t = plan({{"title", "  Call back  "}});
  EXPECT_EQ(t["title"], "Call back");
  EXPECT_EQ(t["kind"], "follow_up");
  EXPECT_EQ(t["priority"], "normal");
  EXPECT_EQ(t["note"], "");
  EXPECT_EQ(t["assignee_id"], agent_id);
  EXPECT_EQ(t["created_by"], agent_id);
  EXPECT_EQ(t["assignee_name"], "aziz Person");
  // Without a due time the task falls due one hour after the clock: 11:53 becomes 12:53.
  EXPECT_EQ(t["due_at"], "2026-12-08T12:53:00Z");
  EXPECT_EQ(t["done_at"], nullptr);
  EXPECT_EQ(t["lead_id"], nullptr);
  EXPECT_EQ(t["lead_name"], nullptr);
  // The agent planned this for himself, so nobody has to be told.
  EXPECT_EQ(count("SELECT COUNT(*) FROM notices"), 0);
  EXPECT_EQ(last_event()["kind"], "task.changed");
  EXPECT_EQ(last_event()["title"], "");
}

TEST_F(Tasks, PlanningRefusesAMissingTitleAndAnUnreadableDueTime) {
  EXPECT_EQ(call_error("tasks.create", {{"task", {{"title", "  "}}}}, agent), "invalid: Say what needs to be done.");
  // Leaving out the whole task object is answered like a blank title.
  EXPECT_EQ(call_error("tasks.create", json::object(), agent), "invalid: Say what needs to be done.");
  EXPECT_EQ(call_error("tasks.create", {{"task", {{"title", "x"}, {"due_at", "tomorrow"}}}}, agent),
            "invalid: `due_at` is not a valid date and time.");
  // The refusals above must leave no half-made task behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks"), 0);
  // A time with an offset is trimmed and stored in UTC: 10:00 at +05:00 is 05:00Z.
  EXPECT_EQ(plan({{"title", "x"}, {"due_at", " 2026-12-09T10:00:00+05:00 "}})["due_at"], "2026-12-09T05:00:00Z");
}

TEST_F(Tasks, PlanningRefusesWrongTypedFieldsAndRecordsThatAreNotThere) {
  const int64_t deleted = raw_lead({{"full_name", "Deleted"}});
  call("leads.delete", {{"ids", {deleted}}}, admin);
  // A case holds just the field at fault. Numbers must be JSON integers: 4.0 is refused like the
  // text "4", although its value is whole.
  struct Case {
    json task;
    const char* error;
  } cases[] = {
      {{{"assignee_id", "4"}}, "invalid: `assignee_id` must be a whole number."},
      {{{"assignee_id", 4.0}}, "invalid: `assignee_id` must be a whole number."},
      {{{"lead_id", "349"}}, "invalid: `lead_id` must be a whole number."},
      {{{"lead_id", true}}, "invalid: `lead_id` must be a whole number."},
      {{{"kind", 3}}, "invalid: `kind` must be a text."},
      {{{"priority", false}}, "invalid: `priority` must be a text."},
      {{{"due_at", 1796730780}}, "invalid: `due_at` must be a text."},
      {{{"note", {"x"}}}, "invalid: `note` must be a text."},
      {{{"lead_id", deleted}}, "not_found: That record no longer exists."},
      {{{"assignee_id", 999999}}, "invalid: That person is not on the team."},
  };
  // Counted after the lead's deletion, so events of that call are already in the base and any
  // increase comes from a refused plan.
  const int64_t events = count("SELECT COUNT(*) FROM events");
  for (Case& c : cases) {
    // Added to every case so that the refusal comes from the tested field and not from a missing
    // title.
    c.task["title"] = "Typed";
    EXPECT_EQ(call_error("tasks.create", {{"task", c.task}}, agent), c.error) << c.task.dump();
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM activities WHERE lead_id = ?1", {deleted}), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), events);
  // Null keeps the meaning of an absent field.
  json t = plan({{"title", "Nulls"}, {"lead_id", nullptr}, {"assignee_id", nullptr}, {"kind", nullptr}});
  // The null fields end in the same defaults as a plan with a title alone.
  EXPECT_EQ(t["assignee_id"], agent_id);
  EXPECT_EQ(t["kind"], "follow_up");
}

TEST_F(Tasks, PlanningForALeadSetsItsNextActionAndTimeline) {
  plan({{"title", "Send the price list"}, {"lead_id", lead_id}, {"due_at", "2026-12-10T09:00:00Z"}});
  EXPECT_EQ(next_action(), "2026-12-10T09:00:00Z");
  // Due ten days after the first task, so the lead's next action must not move to it merely
  // because it was planned last.
  json t = plan({{"title", "Later"},
                 {"lead_id", lead_id},
                 {"due_at", "2026-12-20T09:00:00Z"},
                 {"kind", "trial"},
                 {"priority", "high"},
                 {"note", " bring the form "}});
  EXPECT_EQ(next_action(), "2026-12-10T09:00:00Z");  // the earlier follow-up still comes first
  EXPECT_EQ(t["lead_name"], "Sardor Aliyev");
  EXPECT_EQ(t["lead_phone"], "+998935550011");
  EXPECT_EQ(t["note"], "bring the form");
  // Picks the newest entry by id, because the clock stands still and times could not tell the two
  // plans apart.
  json entry = query_row(db(), "SELECT * FROM activities WHERE lead_id = ?1 ORDER BY id DESC LIMIT 1", {lead_id});
  EXPECT_EQ(entry["kind"], "task");
  EXPECT_EQ(entry["title"], "Follow-up planned: Later");
  // The entry keeps the task's id and due time, which ties the timeline line to its follow-up.
  EXPECT_EQ(entry["meta"], json({{"due_at", "2026-12-20T09:00:00Z"}, {"task_id", t["id"]}}));
  EXPECT_EQ(entry["user_id"], agent_id);
}

TEST_F(Tasks, PlanningForSomeoneElseNotifiesThem) {
  json t = plan({{"title", "Confirm the trial"}, {"assignee_id", agent_id}, {"lead_id", lead_id}}, admin);
  // No filter is needed, as this plan makes the only notice so far.
  json n = query_row(db(), "SELECT * FROM notices");
  EXPECT_EQ(n["title"], "A follow-up for you: Confirm the trial");
  EXPECT_EQ(n["body"], "From malika Person");
  EXPECT_EQ(n["user_id"], agent_id);
  EXPECT_EQ(n["lead_id"], lead_id);
  // Has to be read before the next plan, which writes a newer event.
  EXPECT_EQ(last_event()["data"], json({{"task_id", t["id"]}}));
  // The admin plans for himself here, so the count of notices stays at one.
  plan({{"title", "Mine"}, {"assignee_id", admin_id}}, admin);
  EXPECT_EQ(count("SELECT COUNT(*) FROM notices"), 1);
}

TEST_F(Tasks, NextActionFollowsCompletingReopeningAndDeleting) {
  json t = plan({{"title", "Only one"}, {"lead_id", lead_id}, {"due_at", "2026-12-10T09:00:00Z"}});
  const int64_t id = t["id"].get<int64_t>();
  // Without a `done` argument the call completes the task.
  json done = call("tasks.complete", {{"id", id}}, agent);
  EXPECT_EQ(done["done_at"], "2026-12-08T11:53:00Z");
  // The completed task was the lead's only open one, so no next action is left.
  EXPECT_EQ(next_action(), nullptr);
  EXPECT_EQ(query_text(db(), "SELECT title FROM activities WHERE lead_id = ?1 ORDER BY id DESC LIMIT 1", {lead_id}),
            "Done: Only one");
  // Reopening clears done_at, and the task's due time becomes the lead's next action again.
  json reopened = call("tasks.complete", {{"id", id}, {"done", false}}, agent);
  EXPECT_EQ(reopened["done_at"], nullptr);
  EXPECT_EQ(next_action(), "2026-12-10T09:00:00Z");
  EXPECT_EQ(count("SELECT COUNT(*) FROM activities WHERE title LIKE 'Done:%'"), 1);  // reopening writes none

  call("tasks.update", {{"id", id}, {"patch", {{"due_at", "2026-12-11T09:00:00Z"}}}}, agent);
  EXPECT_EQ(next_action(), "2026-12-11T09:00:00Z");
  EXPECT_EQ(call("tasks.delete", {{"id", id}}, agent), nullptr);
  EXPECT_EQ(next_action(), nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks"), 0);
}

TEST_F(Tasks, CompletingIntoTheStateItIsInChangesNothing) {
  const int64_t open = plan({{"title", "Open"}})["id"].get<int64_t>();
  const int64_t closed = plan({{"title", "Closed"}})["id"].get<int64_t>();
  call("tasks.complete", {{"id", closed}, {"done", "yes"}}, agent);  // not a boolean: done
  // Taken once both tasks are in their states, so a single further event would raise it.
  const int64_t seq = count("SELECT MAX(seq) FROM events");
  // Moves the clock on by a minute: a done_at written anew would read 11:54 and not 11:53.
  set_test_clock(test::kFixedNow + 60);
  EXPECT_EQ(call("tasks.complete", {{"id", closed}, {"done", true}}, agent)["done_at"], "2026-12-08T11:53:00Z");
  EXPECT_EQ(call("tasks.complete", {{"id", open}, {"done", false}}, agent)["done_at"], nullptr);
  EXPECT_EQ(count("SELECT MAX(seq) FROM events"), seq);
}

TEST_F(Tasks, MovingAFollowUpToAnotherLeadRecomputesBoth) {
  const int64_t other = raw_lead({{"full_name", "Other"}});
  const int64_t id =
      plan({{"title", "Moves"}, {"lead_id", lead_id}, {"due_at", "2026-12-10T09:00:00Z"}})["id"].get<int64_t>();
  // Changes the lead and the assignee in one patch. The old lead loses its only follow-up and the
  // new one gains it, so both next actions have to be worked out again.
  json t = call("tasks.update", {{"id", id}, {"patch", {{"lead_id", other}, {"assignee_id", admin_id}}}}, agent);
  EXPECT_EQ(t["lead_name"], "Other");
  EXPECT_EQ(t["assignee_name"], "malika Person");
  EXPECT_EQ(next_action(), nullptr);
  EXPECT_EQ(lead_row(other)["next_action_at"], "2026-12-10T09:00:00Z");
  EXPECT_EQ(count("SELECT COUNT(*) FROM notices"), 0);  // a changed assignee is not told
  json ev = last_event();
  EXPECT_EQ(ev["kind"], "task.changed");
  // The event names the lead the task moved to, not the one it left.
  EXPECT_EQ(ev["lead_id"], other);
}

TEST_F(Tasks, UpdateKeepsTheAllowedFieldsAndChecksThem) {
  const int64_t id = plan({{"title", "Call"}, {"lead_id", lead_id}})["id"].get<int64_t>();
  // Fields a patch may not set, here done_at and created_by, are passed over without an error
  // while the title beside them is still applied.
  json t =
      call("tasks.update",
           {{"id", id}, {"patch", {{"title", " Call again "}, {"done_at", now_iso()}, {"created_by", 99}}}}, agent);
  EXPECT_EQ(t["title"], " Call again ");  // stored as sent
  EXPECT_EQ(t["done_at"], nullptr);
  EXPECT_EQ(t["created_by"], agent_id);
  // Holds the whole arguments, because the id is tested too. Null is refused for due_at and
  // assignee_id here, unlike in planning, where null for assignee_id stands for an absent field.
  struct Case {
    json args;
    const char* error;
  } cases[] = {
      {{{"id", id}, {"patch", {{"title", " "}}}}, "invalid: Say what needs to be done."},
      {{{"id", id}, {"patch", {{"title", nullptr}}}}, "invalid: Say what needs to be done."},
      {{{"id", id}, {"patch", {{"due_at", "next week"}}}}, "invalid: `due_at` is not a valid date and time."},
      {{{"id", id}, {"patch", {{"due_at", nullptr}}}}, "invalid: `due_at` is not a valid date and time."},
      {{{"id", id}, {"patch", {{"assignee_id", nullptr}}}}, "invalid: `assignee_id` must be a whole number."},
      {{{"id", id}, {"patch", {{"lead_id", "1"}}}}, "invalid: `lead_id` must be a whole number."},
      {{{"id", id}, {"patch", {{"kind", 3}}}}, "invalid: `kind` must be a text."},
      {{{"id", id}, {"patch", {{"lead_id", 999999}}}}, "not_found: That record no longer exists."},
      {{{"id", id}, {"patch", {{"assignee_id", 999999}}}}, "invalid: That person is not on the team."},
      {{{"patch", json::object()}}, "invalid: `id` is required."},
      {{{"id", 4040}, {"patch", json::object()}}, "not_found: That record no longer exists."},
  };
  for (const Case& c : cases) EXPECT_EQ(call_error("tasks.update", c.args, agent), c.error) << c.args.dump();
  EXPECT_EQ(call_error("tasks.complete", {{"id", 4040}}, agent), "not_found: That record no longer exists.");
  // An id of 1.0 is no JSON integer and is treated as if none had been sent.
  EXPECT_EQ(call_error("tasks.complete", {{"id", 1.0}}, agent), "invalid: `id` is required.");
  EXPECT_EQ(call_error("tasks.delete", json::object(), agent), "invalid: `id` is required.");
  // For lead_id null is a real value: it takes the task off its lead, whose next action then
  // becomes empty.
  json u = call("tasks.update", {{"id", id}, {"patch", {{"lead_id", nullptr}}}}, agent);
  EXPECT_EQ(u["lead_id"], nullptr);
  EXPECT_EQ(next_action(), nullptr);
}

TEST_F(Tasks, DeletingAFollowUpThatIsGoneStillAnswersNull) {
  EXPECT_EQ(call("tasks.delete", {{"id", 4040}}, agent), nullptr);
  // The event is written even though no task was found, and it names no lead.
  json ev = last_event();
  EXPECT_EQ(ev["kind"], "task.changed");
  EXPECT_EQ(ev["lead_id"], nullptr);
}

TEST_F(Tasks, ScopesSplitTheWorkingDayAtUtcPlusFive) {
  // 11:53 UTC on 8 December: the working day runs from 19:00 UTC on the 7th to 19:00 UTC on the 8th.
  raw_task("overdue yesterday", "2026-12-07T10:00:00Z");
  // 19:00 UTC is midnight at UTC+5, so this is the first instant of the working day, and the next
  // task sits on its last second.
  raw_task("earlier today", "2026-12-07T19:00:00Z");
  raw_task("later today", "2026-12-08T18:59:59Z");
  // 00:30 on the 9th at UTC+5, though still the 8th in UTC: a day cut at UTC midnight would
  // wrongly count it as today.
  raw_task("tomorrow at half past", "2026-12-08T19:30:00Z");
  // Due within today but already finished, so it must stay out of the today, overdue and open
  // lists.
  raw_task("done", "2026-12-08T10:00:00Z", "2026-12-08T10:05:00Z");
  // Inserted by hand, since raw_task() assigns its tasks to the agent and sets no lead.
  insert_row(db(), "tasks",
             {{"title", "admin's"},
              {"assignee_id", admin_id},
              {"lead_id", lead_id},
              {"due_at", "2026-12-08T12:00:00Z"},
              {"created_at", now_iso()}});
  using V = std::vector<std::string>;
  // "earlier today" is in two lists, because overdue means due before now and not before today. A
  // blank or absent scope works as open, and "all" puts finished tasks last whatever their due
  // time. Filters of the wrong type, such as "1" or 1.5, are ignored and not refused.
  struct Case {
    json args;
    V expected;
  } cases[] = {
      {{{"scope", "today"}}, {"earlier today", "admin's", "later today"}},
      {{{"scope", "overdue"}}, {"overdue yesterday", "earlier today"}},
      {{{"scope", "upcoming"}}, {"tomorrow at half past"}},
      {{{"scope", "open"}}, {"overdue yesterday", "earlier today", "admin's", "later today", "tomorrow at half past"}},
      {{{"scope", "  "}}, {"overdue yesterday", "earlier today", "admin's", "later today", "tomorrow at half past"}},
      {json::object(), {"overdue yesterday", "earlier today", "admin's", "later today", "tomorrow at half past"}},
      {{{"scope", "done"}}, {"done"}},
      {{{"scope", "all"}},
       {"overdue yesterday", "earlier today", "admin's", "later today", "tomorrow at half past", "done"}},
      {{{"scope", "today"}, {"assignee_id", admin_id}}, {"admin's"}},
      {{{"scope", "all"}, {"lead_id", lead_id}}, {"admin's"}},
      {{{"scope", "all"}, {"lead_id", "1"}, {"assignee_id", 1.5}},
       {"overdue yesterday", "earlier today", "admin's", "later today", "tomorrow at half past", "done"}},
  };
  for (const Case& c : cases) EXPECT_EQ(titles(c.args), c.expected) << c.args.dump();

  // One second before 19:00 UTC it is still the 8th; at 19:00 the 9th begins.
  set_test_clock(1796756399);  // 2026-12-08T18:59:59Z
  // The same list as at 11:53, since the last second still belongs to the day.
  EXPECT_EQ(titles({{"scope", "today"}}), V({"earlier today", "admin's", "later today"}));
  set_test_clock(1796756400);  // 2026-12-08T19:00:00Z
  // One second later the day has changed, and the task at 19:30 UTC is the only one within it.
  EXPECT_EQ(titles({{"scope", "today"}}), V({"tomorrow at half past"}));
}

TEST_F(Tasks, DoneListsTheNewestHundred) {
  for (int i = 0; i < 120; ++i)
    raw_task("d" + std::to_string(i), now_iso(), iso_from_epoch(test::kFixedNow - 1000 + i));
  const json rows = list({{"scope", "done"}});
  // Must stop the test on a shorter list, as the rows are then read by index up to 99.
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows[0]["title"], "d119");
  // The tasks were finished one second apart, d119 last, so a hundred rows, newest first, end at
  // 119 - 99 = 20.
  EXPECT_EQ(rows[99]["title"], "d20");
}

}  // namespace
}  // namespace crm
