// The lead card and the changes made to leads: details, notes, stage moves, owners,
// bulk tags and deletion with the lead's history, through the real router.
#include <gtest/gtest.h>

#include "db/records.h"
#include "desk_fixture.h"

namespace crm {
namespace {

// Drives lead operations by name as a signed-in agent or admin, then compares the answer with the
// rows, activity entries, events and notices left in the database. Each test starts from one lead
// last touched five days before the fixed clock, so a write made by the operation shows up as a
// newer time. Some rows are put in or altered directly in SQL to reach states without leaving
// entries or events behind. The helpers keep the lead id, and the event helpers work as a pair:
// read the last sequence number first, act, then fetch what came after it.
class LeadCard : public test::Desk {
 protected:
  // The base setup has to run first, because the row below uses ids inherited from it.
  void SetUp() override {
    Desk::SetUp();
    // No stage is given here, yet the tests rely on the lead standing in `new`: moving it there
    // must count as no move. The value equals the price of its course, 900000.
    lead_id = raw_lead({{"full_name", "Nodira Saidova"},
                        {"phone", "+998901112233"},
                        {"course_id", course_id},
                        {"value", 900000},
                        {"owner_id", agent_id},
                        {"created_at", days_ago(5)},
                        {"updated_at", days_ago(5)},
                        {"stage_changed_at", days_ago(5)}});
  }
  // The patch goes out exactly as given, so a test can also send null, a list or a number in place
  // of an object.
  json update(const json& patch) { return call("leads.update", {{"id", lead_id}, {"patch", patch}}, agent); }
  std::string update_error(const json& patch) {
    return call_error("leads.update", {{"id", lead_id}, {"patch", patch}}, agent);
  }
  json move(const json& args) { return call("leads.move", args, agent); }
  // Counts entries of this lead alone, so entries written for other leads in the same test don't
  // disturb the number.
  int64_t entries(const std::string& kind) {
    return count("SELECT COUNT(*) FROM activities WHERE lead_id = ?1 AND kind = ?2", {lead_id, kind});
  }
  int64_t other_lead(const std::string& stage = "new") { return raw_lead({{"stage_id", stage_ids[stage]}}); }
  // The bound is strict: with `last_seq()` taken just before an operation, the result holds that
  // operation's events and none of the earlier ones, oldest first.
  json events_after(int64_t seq) { return query_rows(db(), "SELECT * FROM events WHERE seq > ?1 ORDER BY seq", {seq}); }
  // An empty table gives 0 instead of NULL, so the first event of a test is still seen as new.
  int64_t last_seq() { return count("SELECT COALESCE(MAX(seq), 0) FROM events"); }

  int64_t lead_id = 0;
};

TEST_F(LeadCard, GetGathersTheLeadWithItsHistory) {
  // The notes are one second apart, n449 being the newest. The card returns the newest 400 first,
  // so position 399 holds n50 (449 - 399) and n0 to n49 are left out.
  for (int i = 0; i < 450; ++i)
    insert_row(db(), "activities",
               {{"lead_id", lead_id},
                {"kind", "note"},
                {"title", "n" + std::to_string(i)},
                {"created_at", iso_from_epoch(test::kFixedNow - 10000 + i)}});
  // A finished task still belongs on the card, but it must not count in `open_tasks`, which is why
  // that counter is 1 while two tasks are listed.
  insert_row(db(), "tasks",
             {{"lead_id", lead_id},
              {"assignee_id", agent_id},
              {"title", "done yesterday"},
              {"due_at", days_ago(2)},
              {"done_at", days_ago(1)},
              {"created_at", days_ago(3)}});
  // A negative argument gives a date ahead: this task is due in 30 days. Being open, it is listed
  // before the finished one.
  insert_row(db(), "tasks",
             {{"lead_id", lead_id},
              {"assignee_id", agent_id},
              {"title", "next month"},
              {"due_at", days_ago(-30)},
              {"created_at", days_ago(3)}});
  insert_row(db(), "calls",
             {{"lead_id", lead_id}, {"user_id", agent_id}, {"started_at", days_ago(1)}, {"outcome", "interested"}});
  // A call that has just started and has no outcome yet. The card leaves it out, so one of the two
  // calls comes back.
  insert_row(db(), "calls", {{"lead_id", lead_id}, {"user_id", agent_id}, {"started_at", now_iso()}});
  insert_row(
      db(), "messages",
      {{"lead_id", lead_id}, {"user_id", agent_id}, {"channel", "sms"}, {"body", "hi"}, {"created_at", days_ago(1)}});
  json card = call("leads.get", {{"id", lead_id}}, agent);
  EXPECT_EQ(card["lead"]["full_name"], "Nodira Saidova");
  EXPECT_EQ(card["lead"]["open_tasks"], 1);
  ASSERT_EQ(card["activities"].size(), 400u);
  EXPECT_EQ(card["activities"][0]["title"], "n449");
  EXPECT_EQ(card["activities"][399]["title"], "n50");
  EXPECT_EQ(card["activities"][0]["lead_name"], "Nodira Saidova");
  ASSERT_EQ(card["tasks"].size(), 2u);
  EXPECT_EQ(card["tasks"][0]["title"], "next month");
  EXPECT_EQ(card["tasks"][1]["title"], "done yesterday");
  ASSERT_EQ(card["calls"].size(), 1u);
  EXPECT_EQ(card["calls"][0]["user_name"], "aziz Person");
  ASSERT_EQ(card["messages"].size(), 1u);
  EXPECT_EQ(card["messages"][0]["user_name"], "aziz Person");
  // Just the presence of `risk` is checked; its value is left open here.
  EXPECT_TRUE(card["insight"].contains("risk"));
}

TEST_F(LeadCard, CardOperationsRefuseAMissingIdOrLead) {
  // An id of the wrong type, such as the text "7", is reported like an absent one, while a whole
  // number that matches no lead gives `not_found`. Texts made of spaces count as missing. An
  // unknown lead is refused even when the patch is empty, so the lookup doesn't depend on there
  // being something to write.
  struct Case {
    const char* op;
    json args;
    const char* error;
  } cases[] = {
      {"leads.get", json::object(), "invalid: `id` is required."},
      {"leads.get", {{"id", "7"}}, "invalid: `id` is required."},
      {"leads.get", {{"id", 999}}, "not_found: That record no longer exists."},
      {"leads.update", {{"id", 999}, {"patch", json::object()}}, "not_found: That record no longer exists."},
      {"leads.note", {{"id", 999}, {"body", "x"}}, "not_found: That record no longer exists."},
      {"leads.note", {{"id", 1}, {"body", "   "}}, "invalid: `body` is required."},
      {"leads.note", {{"body", "x"}}, "invalid: `id` is required."},
      {"leads.move", {{"stage_key", "new"}}, "invalid: `id` is required."},
      {"leads.move", {{"id", 1}, {"stage_key", "  "}}, "invalid: `stage_key` is required."},
      {"leads.move", {{"id", 999}, {"stage_key", "new"}}, "not_found: That record no longer exists."},
      {"leads.bulk_move", {{"ids", "x"}}, "invalid: `stage_key` is required."},
      {"leads.bulk_tag", {{"ids", {1}}, {"tag", " "}}, "invalid: `tag` is required."},
  };
  // Several cases share one error text, so the operation and its arguments are printed to tell
  // which of them failed.
  for (const Case& c : cases) EXPECT_EQ(call_error(c.op, c.args, agent), c.error) << c.op << " " << c.args.dump();
}

TEST_F(LeadCard, AnEmptyPatchStillTouchesRescoresAndRecordsAChange) {
  // A patch that is not an object is treated as one without fields, not as an error.
  for (const json& patch : {json::object(), json(nullptr), json::array({1}), json(5)}) {
    // Taken anew in each round, otherwise the second round would also count the event of the
    // first.
    const int64_t seq = last_seq();
    json lead = update(patch);
    // The fixed clock's time, the same in every round; the lead started out five days older.
    EXPECT_EQ(lead["updated_at"], "2026-12-08T11:53:00Z");
    EXPECT_EQ(lead["full_name"], "Nodira Saidova");
    json evs = events_after(seq);
    ASSERT_EQ(evs.size(), 1u) << patch.dump();
    EXPECT_EQ(evs[0]["kind"], "lead.updated");
    EXPECT_EQ(evs[0]["title"], "");
    EXPECT_EQ(evs[0]["lead_id"], lead_id);
  }
}

TEST_F(LeadCard, PatchFieldsAreCleanedAndCheckedBeforeAnythingIsWritten) {
  // One patch mixes fields that are cleaned, fields stored as they are, an unknown key `x` and two
  // columns a patch may not set. The unknown key is passed over without an error.
  json lead = update({{"email", "   "},
                      {"note", "   "},
                      {"phone", "90 111 22 33"},
                      {"school", "No. 5"},
                      {"tags", {"vip"}},
                      {"consent_sms", false},
                      {"next_action_at", "2026-12-10T09:00:00+05:00"},
                      {"x", 1},
                      {"stage_id", stage_ids["lost"]},
                      {"score", 99}});
  // A blank email is stored as null, whereas a blank note keeps its spaces: cleaning differs by
  // field.
  EXPECT_EQ(lead["email"], nullptr);
  EXPECT_EQ(lead["note"], "   ");
  // The nine local digits lose their spaces and gain the prefix +998.
  EXPECT_EQ(lead["phone"], "+998901112233");
  EXPECT_EQ(lead["school"], "No. 5");
  EXPECT_EQ(lead["tags"], json({"vip"}));
  EXPECT_EQ(lead["consent_sms"], false);
  // Times are stored in UTC: 09:00 at +05:00 becomes 04:00Z.
  EXPECT_EQ(lead["next_action_at"], "2026-12-10T04:00:00Z");
  EXPECT_EQ(lead["stage_key"], "new");  // stage_id and score are not patch fields
  EXPECT_EQ(lead["score"], 54);         // from its factors (new, VIP, a higher fee), not the patch's 99
  // The blank check ignores surrounding spaces, but the name itself is stored with them.
  EXPECT_EQ(update({{"full_name", " Nodira S. "}})["full_name"], " Nodira S. ");

  // Types are strict: the text "3", the float 3.0, true and a list holding 3 are all refused as a
  // whole number. Null is refused for `value` and `note`, although it clears `owner_id` and
  // `course_id` in other tests. Many cases pair a good email with a bad second field, to show that
  // the good part is not saved on its own.
  struct Case {
    json patch;
    const char* error;
  } cases[] = {
      {{{"full_name", "  "}}, "invalid: A lead needs a name."},
      {{{"full_name", 5}}, "invalid: A lead needs a name."},
      {{{"consent_sms", 0}}, "invalid: `consent_sms` must be true or false."},
      {{{"course_id", "2"}}, "invalid: `course_id` must be a whole number."},
      {{{"value", nullptr}}, "invalid: `value` must be a whole number."},
      {{{"note", nullptr}}, "invalid: `note` must be a text."},
      {{{"phone", 998901112233}}, "invalid: `phone` must be a text."},
      {{{"tags", {"a", 1}}}, "invalid: `tags` must be a list of texts."},
      {{{"next_action_at", "soon"}}, "invalid: `next_action_at` is not a valid date and time."},
      {{{"email", "a@b.uz"}, {"full_name", ""}}, "invalid: A lead needs a name."},
      {{{"email", "a@b.uz"}, {"owner_id", "3"}}, "invalid: `owner_id` must be a whole number."},
      {{{"email", "a@b.uz"}, {"owner_id", 3.0}}, "invalid: `owner_id` must be a whole number."},
      {{{"email", "a@b.uz"}, {"owner_id", true}}, "invalid: `owner_id` must be a whole number."},
      {{{"email", "a@b.uz"}, {"owner_id", {3}}}, "invalid: `owner_id` must be a whole number."},
      {{{"email", "a@b.uz"}, {"stage_key", 5}}, "invalid: `stage_key` must be a text."},
      {{{"email", "a@b.uz"}, {"stage_key", "lost"}, {"lost_reason", 7}}, "invalid: `lost_reason` must be a text."},
      {{{"student_age", "12"}}, "invalid: `student_age` must be a whole number."},
      {{{"value", "1500000"}}, "invalid: `value` must be a whole number."},
      {{{"tags", "vip"}}, "invalid: `tags` must be a list of texts."},
      {{{"email", "a@b.uz"}, {"source_id", 999999}}, "not_found: That record no longer exists."},
      {{{"email", "a@b.uz"}, {"course_id", 999999}}, "not_found: That record no longer exists."},
  };
  for (const Case& c : cases) EXPECT_EQ(update_error(c.patch), c.error) << c.patch.dump();
  EXPECT_EQ(lead_row(lead_id)["email"], nullptr);
}

TEST_F(LeadCard, ChangingTheCourseSetsTheValueToItsPrice) {
  // The cases run in order on the same lead, each starting from the course and value the previous
  // one left. With the course cleared and the value at 0, choosing the first course again counts
  // as a change and brings the price 900000 back.
  struct Case {
    json patch;
    int64_t value;
  } cases[] = {
      {{{"course_id", course_id}}, 123},  // the current course: value left alone
      {{{"course_id", cheap_course_id}}, 300000},
      {{{"course_id", course_id}, {"value", 0}}, 0},  // an explicit value wins
      {{{"course_id", nullptr}}, 0},                  // clearing keeps the value
      {{{"course_id", course_id}}, 900000},
  };
  // 123 matches neither course's price, so a value recalculated by mistake in the first case would
  // be noticed.
  execute_sql(db(), "UPDATE leads SET value = 123 WHERE id = ?1", {lead_id});
  for (const Case& c : cases) EXPECT_EQ(update(c.patch)["value"], c.value) << c.patch.dump();
}

TEST_F(LeadCard, PatchOwnerAndStageGoThroughTheirRules) {
  // An explicit null takes the owner away and is logged as an owner change; a patch without the
  // key, as two lines below, leaves the owner alone.
  EXPECT_EQ(update({{"owner_id", nullptr}})["owner_id"], nullptr);
  EXPECT_EQ(entries("owner"), 1);
  EXPECT_EQ(update({{"note", "no owner key"}})["owner_id"], nullptr);
  EXPECT_EQ(update({{"owner_id", admin_id}})["owner_id"], admin_id);

  const int64_t seq = last_seq();
  // Naming the current stage is not a move: there is no stage entry, and the one event is that of
  // the update itself.
  json lead = update({{"stage_key", "new"}});
  EXPECT_EQ(entries("stage"), 0);
  EXPECT_EQ(events_after(seq).size(), 1u);
  // The reason travels in the same patch as the stage and is trimmed; the plain field `district`
  // is saved along with the move.
  lead = update({{"stage_key", "lost"}, {"lost_reason", " Too expensive "}, {"district", "Sergeli"}});
  EXPECT_EQ(lead["stage_key"], "lost");
  EXPECT_EQ(lead["lost_reason"], "Too expensive");
  EXPECT_EQ(lead["district"], "Sergeli");
}

TEST_F(LeadCard, APatchThatFailsAtItsStageOrOwnerLeavesTheLeadAsItWas) {
  // Each patch has a good district beside a stage or owner that gets refused: lost without a
  // reason, an unknown person, an unknown stage. The whole patch has to fail together, or the
  // district would be left behind.
  EXPECT_EQ(update_error({{"district", "Sergeli"}, {"stage_key", "lost"}}), "invalid: Say why the lead was lost.");
  EXPECT_EQ(update_error({{"district", "Sergeli"}, {"owner_id", 4040}}), "invalid: That person is not on the team.");
  EXPECT_EQ(update_error({{"district", "Sergeli"}, {"stage_key", "paid"}}), "invalid: There is no stage `paid`.");
  // The row is read straight from the table, since the failed calls return no lead to look at.
  json row = lead_row(lead_id);
  EXPECT_EQ(row["district"], nullptr);
  EXPECT_EQ(row["updated_at"], days_ago(5));
  // Counts the whole table: neither the setup nor the three refused patches may leave an event.
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 0);
}

TEST_F(LeadCard, NoteIsStoredTrimmedAndTouchesTheLead) {
  // Spaces and the line break at the ends are removed before storing. The answer is the new entry
  // with the author's and the lead's names filled in.
  json entry = call("leads.note", {{"id", lead_id}, {"body", "  Prefers evening calls \n"}}, agent);
  EXPECT_EQ(entry["body"], "Prefers evening calls");
  EXPECT_EQ(entry["title"], "Note");
  EXPECT_EQ(entry["kind"], "note");
  EXPECT_EQ(entry["user_name"], "aziz Person");
  EXPECT_EQ(entry["lead_name"], "Nodira Saidova");
  // Adding a note counts as activity on the lead, so its update time moves and listeners get a
  // `lead.updated` event.
  EXPECT_EQ(lead_row(lead_id)["updated_at"], "2026-12-08T11:53:00Z");
  EXPECT_EQ(last_event()["kind"], "lead.updated");
}

TEST_F(LeadCard, MoveWritesTheStageTheEntryAndTheEvent) {
  json lead = move({{"id", lead_id}, {"stage_key", "contacted"}});
  EXPECT_EQ(lead["stage_key"], "contacted");
  EXPECT_EQ(lead["stage_changed_at"], "2026-12-08T11:53:00Z");
  EXPECT_EQ(lead["updated_at"], "2026-12-08T11:53:00Z");
  // The entry keeps both keys and both display names of the two stages. Its body is empty because
  // that is where a lost reason goes, and this move has none.
  json entry = query_row(db(), "SELECT * FROM activities WHERE lead_id = ?1 AND kind = 'stage'", {lead_id});
  EXPECT_EQ(entry["title"], "Moved to Contacted");
  EXPECT_EQ(entry["body"], "");
  EXPECT_EQ(entry["user_id"], agent_id);
  EXPECT_EQ(entry["meta"],
            json({{"from", "new"}, {"from_name", "New enquiry"}, {"to", "contacted"}, {"to_name", "Contacted"}}));
  json ev = last_event();
  EXPECT_EQ(ev["kind"], "lead.updated");
  // The event carries stage keys alone, without the display names the entry has, and asks for no
  // notification.
  EXPECT_EQ(ev["data"], json({{"from", "new"}, {"stage_key", "contacted"}}));
  EXPECT_EQ(ev["notify"], false);
}

TEST_F(LeadCard, MovingToTheSameStageChangesNothing) {
  const int64_t seq = last_seq();
  json lead = move({{"id", lead_id}, {"stage_key", "new"}});
  // The time of the last stage change must survive, or a repeated move would make the lead look as
  // if it had just arrived in its stage.
  EXPECT_EQ(lead["stage_changed_at"], days_ago(5));
  EXPECT_EQ(entries("stage"), 0);
  EXPECT_EQ(events_after(seq).size(), 0u);
}

TEST_F(LeadCard, LostNeedsAReasonAndLeavingLostClearsIt) {
  // A missing reason and a blank one are refused alike. Stage keys are matched by exact case, so
  // `Lost` is an unknown stage and not a lost move lacking its reason.
  EXPECT_EQ(call_error("leads.move", {{"id", lead_id}, {"stage_key", "lost"}}, agent),
            "invalid: Say why the lead was lost.");
  EXPECT_EQ(call_error("leads.move", {{"id", lead_id}, {"stage_key", "lost"}, {"lost_reason", "   "}}, agent),
            "invalid: Say why the lead was lost.");
  EXPECT_EQ(call_error("leads.move", {{"id", lead_id}, {"stage_key", "Lost"}}, agent),
            "invalid: There is no stage `Lost`.");
  EXPECT_EQ(entries("stage"), 0);

  json lead = move({{"id", lead_id}, {"stage_key", "lost"}, {"lost_reason", "Schedule does not fit"}});
  EXPECT_EQ(lead["lost_reason"], "Schedule does not fit");
  // The highest id is the latest move. The reason is written both on the lead and in the body of
  // its entry.
  EXPECT_EQ(query_text(db(), "SELECT body FROM activities WHERE kind = 'stage' ORDER BY id DESC LIMIT 1"),
            "Schedule does not fit");
  // A reason sent with any stage other than lost is dropped: the lead's old reason is cleared and
  // the new entry has an empty body.
  lead = move({{"id", lead_id}, {"stage_key", "qualified"}, {"lost_reason", "ignored"}});
  EXPECT_EQ(lead["lost_reason"], nullptr);
  EXPECT_EQ(query_text(db(), "SELECT body FROM activities WHERE kind = 'stage' ORDER BY id DESC LIMIT 1"), "");
  EXPECT_EQ(move({{"id", lead_id}, {"stage_key", "enrolled"}})["stage_kind"], "won");
}

TEST_F(LeadCard, BulkMoveCountsRealMovesAndGivesLostLeadsAReason) {
  // `c` is already lost, so of the three real leads two move. The entries "x" and 1.5 are not
  // whole numbers and are skipped without an error.
  const int64_t b = other_lead(), c = other_lead("lost");
  EXPECT_EQ(call("leads.bulk_move", {{"ids", {lead_id, b, c, "x", 1.5}}, {"stage_key", "lost"}}, agent),
            json({{"changed", 2}}));
  // A single move to lost demands a reason, but a bulk move without one fills in this text.
  EXPECT_EQ(lead_row(lead_id)["lost_reason"], "Closed in a bulk update");
  EXPECT_EQ(lead_row(b)["lost_reason"], "Closed in a bulk update");
  EXPECT_EQ(lead_row(c)["lost_reason"], nullptr);  // already there: untouched
  // Ids given as texts are all skipped, which leaves an empty list and a count of 0.
  EXPECT_EQ(call("leads.bulk_move", {{"ids", {"1", "2"}}, {"stage_key", "new"}}, agent), json({{"changed", 0}}));
  EXPECT_EQ(call("leads.bulk_move", {{"ids", json::array()}, {"stage_key", "new"}}, agent), json({{"changed", 0}}));
  // Leaving lost clears the reason in bulk too, and the reason sent along is ignored.
  EXPECT_EQ(call("leads.bulk_move", {{"ids", {b}}, {"stage_key", "new"}, {"lost_reason", "x"}}, agent)["changed"], 1);
  EXPECT_EQ(lead_row(b)["lost_reason"], nullptr);
}

TEST_F(LeadCard, BulkMoveThatMeetsAMissingLeadMovesNone) {
  // The unknown id 4040 is placed between two real leads, so a lead listed before the failure must
  // be left unmoved as well.
  const int64_t b = other_lead();
  EXPECT_EQ(call_error("leads.bulk_move", {{"ids", {lead_id, 4040, b}}, {"stage_key", "trial"}}, agent),
            "not_found: That record no longer exists.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads WHERE stage_id = ?1", {stage_ids["trial"]}), 0);
  // No stage entry may remain either, for any lead.
  EXPECT_EQ(count("SELECT COUNT(*) FROM activities"), 0);
}

TEST_F(LeadCard, AssigningWritesTheEntryAndNotifiesOnlySomeoneElse) {
  const int64_t free_lead = raw_lead({{"full_name", "Free lead"}, {"stage_id", stage_ids["trial"]}});
  // The agent takes it for themselves: no notice.
  EXPECT_EQ(call("leads.assign", {{"ids", {free_lead}}, {"owner_id", agent_id}}, agent), json({{"changed", 1}}));
  // The title names the new owner, while the meta keeps ids, with null for a lead that had nobody.
  json entry = query_row(db(), "SELECT * FROM activities WHERE lead_id = ?1 AND kind = 'owner'", {free_lead});
  EXPECT_EQ(entry["title"], "Assigned to aziz Person");
  EXPECT_EQ(entry["meta"], json({{"from", nullptr}, {"to", agent_id}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM notices"), 0);

  // The admin gives both leads to the agent: only the one that changes owner counts.
  EXPECT_EQ(call("leads.assign", {{"ids", {free_lead, lead_id}}, {"owner_id", agent_id}}, admin),
            json({{"changed", 0}}));
  // Both leads already belonged to the agent, so the call above counted 0. Clearing the owners in
  // SQL writes no entry or notice, and makes both count in the next call.
  execute_sql(db(), "UPDATE leads SET owner_id = NULL");
  EXPECT_EQ(call("leads.assign", {{"ids", {free_lead, lead_id}}, {"owner_id", agent_id}}, admin),
            json({{"changed", 2}}));
  // Notices are created in the order of the ids sent, so the free lead comes first.
  json notices = query_rows(db(), "SELECT * FROM notices ORDER BY id");
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0]["title"], "A lead was assigned to you: Free lead");
  // The body is the stage name, followed by the course name when the lead has a course, as in the
  // second notice.
  EXPECT_EQ(notices[0]["body"], "Trial lesson");
  EXPECT_EQ(notices[0]["user_id"], agent_id);
  EXPECT_EQ(notices[1]["body"], "New enquiry · IELTS preparation");
  EXPECT_EQ(last_event()["data"], json({{"owner_id", agent_id}}));

  // Without an owner every listed lead is unassigned.
  EXPECT_EQ(call("leads.assign", {{"ids", {free_lead, lead_id}}}, admin), json({{"changed", 2}}));
  EXPECT_EQ(query_text(db(), "SELECT title FROM activities WHERE kind = 'owner' ORDER BY id DESC LIMIT 1"),
            "Unassigned");
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads WHERE owner_id IS NOT NULL"), 0);
}

TEST_F(LeadCard, OnlyActiveStaffCanOwnALead) {
  // Someone who has left and an id that never existed get the same refusal.
  const int64_t gone = former_member();
  for (int64_t owner : {gone, int64_t(4040)}) {
    EXPECT_EQ(call_error("leads.assign", {{"ids", {lead_id}}, {"owner_id", owner}}, admin),
              "invalid: That person is not on the team.");
  }
  EXPECT_EQ(lead_row(lead_id)["owner_id"], agent_id);
  EXPECT_EQ(entries("owner"), 0);
  // Here the owner is fine and the lead is unknown, so the answer is about the record. Tagging and
  // deleting, by contrast, skip unknown ids.
  EXPECT_EQ(call_error("leads.assign", {{"ids", {4040}}, {"owner_id", agent_id}}, admin),
            "not_found: That record no longer exists.");
  // An owner of another type is refused, never read as "nobody".
  for (const json& owner : {json("3"), json(3.0), json(true), json::array({3})})
    EXPECT_EQ(call_error("leads.assign", {{"ids", {lead_id}}, {"owner_id", owner}}, admin),
              "invalid: `owner_id` must be a whole number.")
        << owner.dump();
  // Leaving `owner_id` out unassigns a lead, so a wrong type mistaken for a missing value would
  // show here as a lost owner.
  EXPECT_EQ(lead_row(lead_id)["owner_id"], agent_id);
}

TEST_F(LeadCard, BulkTagAddsATagOnceIgnoringLetterCase) {
  // `vip` already has the tag in other letters. `vip2` has a longer tag that merely begins the
  // same, so it must still receive the new one.
  const int64_t vip = raw_lead({{"tags", {"vip"}}});
  const int64_t vip2 = raw_lead({{"tags", {"vip2", 7}}});
  // Two change: `vip2` and the fixture's lead. The first already has the tag, and 4040 matches no
  // lead and is skipped.
  EXPECT_EQ(call("leads.bulk_tag", {{"ids", {vip, vip2, lead_id, 4040}}, {"tag", " VIP "}}, agent),
            json({{"changed", 2}}));
  EXPECT_EQ(lead_row(vip)["tags"], json({"vip"}));
  // The tag is trimmed but keeps the capitals it was sent with. The number 7 disappears, as the
  // rewritten list holds texts alone.
  EXPECT_EQ(lead_row(vip2)["tags"], json({"vip2", "VIP"}));
  EXPECT_EQ(lead_row(lead_id)["tags"], json({"VIP"}));
  // One event covers the whole batch, so it names no single lead. When nothing changes, as below,
  // no event is sent.
  EXPECT_EQ(events_of("lead.updated"), 1);
  EXPECT_EQ(last_event()["lead_id"], nullptr);

  EXPECT_EQ(call("leads.bulk_tag", {{"ids", {4040, 4041}}, {"tag", "x"}}, agent), json({{"changed", 0}}));
  EXPECT_EQ(events_of("lead.updated"), 1);
}

TEST_F(LeadCard, DeletingALeadDeletesWhatOnlyItOwned) {
  const int64_t keep = other_lead();
  // Gives a lead one row in each related table plus two jobs. It runs for both leads, so the
  // checks can show that the kept lead's rows survive.
  auto owned_rows = [&](int64_t lead) {
    insert_row(db(), "activities", {{"lead_id", lead}, {"kind", "note"}, {"created_at", now_iso()}});
    insert_row(db(), "tasks",
               {{"lead_id", lead},
                {"assignee_id", agent_id},
                {"title", "t"},
                {"due_at", now_iso()},
                {"created_at", now_iso()}});
    // The message id is kept because both jobs below refer to it.
    const int64_t msg =
        insert_row(db(), "messages", {{"lead_id", lead}, {"channel", "sms"}, {"body", "b"}, {"created_at", now_iso()}});
    insert_row(db(), "calls", {{"lead_id", lead}, {"user_id", agent_id}, {"started_at", now_iso()}});
    insert_row(db(), "automation_runs", {{"automation_id", 1}, {"lead_id", lead}, {"started_at", now_iso()}});
    insert_row(db(), "notices", {{"kind", "k"}, {"title", "t"}, {"lead_id", lead}, {"created_at", now_iso()}});
    insert_row(db(), "jobs",
               {{"kind", "reply"},
                {"run_at", now_iso()},
                {"created_at", now_iso()},
                {"payload", {{"lead_id", lead}, {"channel", "sms"}, {"message_id", msg}}}});
    // This payload has no `lead_id`: the job is tied to the lead through its message alone, and
    // deletion must still find it.
    insert_row(db(), "jobs",
               {{"kind", "message_step"},
                {"run_at", now_iso()},
                {"created_at", now_iso()},
                {"payload", {{"message_id", msg}, {"status", "delivered"}}}});
    insert_row(db(), "lead_threads", {{"lead_id", lead}, {"thread_id", 1}, {"contact_user_id", 1}});
    emit_event(db(), "lead.updated", "", "", lead, std::nullopt, false, json::object());
  };
  owned_rows(lead_id);
  owned_rows(keep);
  // A campaign batch names many leads: it is not the lead's own.
  insert_row(db(), "jobs",
             {{"kind", "campaign_batch"},
              {"run_at", now_iso()},
              {"created_at", now_iso()},
              {"payload", {{"campaign_id", 1}, {"lead_ids", {lead_id, keep}}}}});
  // A reply job without a payload belongs to no lead and has to stay.
  insert_row(db(), "jobs", {{"kind", "reply"}, {"run_at", now_iso()}, {"created_at", now_iso()}});
  // Written in raw SQL to store a payload that is not JSON. Deletion must get past such a row
  // without failing and leave it in place.
  execute_sql(db(), "INSERT INTO jobs (kind, run_at, payload_json, created_at) VALUES ('reply', ?1, 'oops', ?1)",
              {now_iso()});

  // The repeated id counts once, and "x" and 4040 are skipped.
  EXPECT_EQ(call("leads.delete", {{"ids", {lead_id, lead_id, "x", 4040}}}, agent), json({{"changed", 1}}));
  for (const char* table : {"activities", "tasks", "messages", "calls", "automation_runs", "notices"}) {
    // A table name can't be a bound parameter, so it is joined into the text from the fixed list
    // above; the lead id is still bound.
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE lead_id = ?1", {lead_id}), 0) << table;
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE lead_id = ?1", {keep}), 1) << table;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads"), 1);
  // Six such jobs existed: two for each lead and the two odd ones. The deleted lead's two are
  // gone.
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE kind IN ('reply', 'message_step')"), 4);  // keep's two, two odd
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE kind = 'campaign_batch'"), 1);
  // The thread link and the past event outlive the lead. The deletion's own event has a null lead,
  // so it doesn't raise the event count.
  EXPECT_EQ(count("SELECT COUNT(*) FROM lead_threads WHERE lead_id = ?1", {lead_id}), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE lead_id = ?1", {lead_id}), 1);
  json ev = last_event();
  EXPECT_EQ(ev["kind"], "lead.updated");
  EXPECT_EQ(ev["lead_id"], nullptr);

  // An empty list and a missing one both mean nothing to do, not an error.
  EXPECT_EQ(call("leads.delete", {{"ids", json::array()}}, agent), json({{"changed", 0}}));
  EXPECT_EQ(call("leads.delete", json::object(), agent), json({{"changed", 0}}));
}

TEST_F(LeadCard, DeletingManyLeadsAtOnce) {
  // 1200 extra leads and the fixture's own make 1201 ids in one call, so a long list has to be
  // deleted and counted completely.
  std::vector<int64_t> ids = {lead_id};
  for (int i = 0; i < 1200; ++i) ids.push_back(other_lead());
  EXPECT_EQ(call("leads.delete", {{"ids", ids}}, agent), json({{"changed", 1201}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads"), 0);
}

TEST_F(LeadCard, ALinkedDeviceRefusesDeletion) {
  // Switched directly in the table. The update needs the row with id 1 to exist already, otherwise
  // nothing would change and the deletions would go through.
  execute_sql(db(), "UPDATE sync_control SET active = 1 WHERE id = 1");
  // The rule holds for agent and admin alike; being an admin does not lift it.
  for (const std::string& token : {agent, admin})
    EXPECT_EQ(call_error("leads.delete", {{"ids", {lead_id}}}, token),
              "invalid: Your centre keeps every enquiry: move the lead to Lost instead of deleting it.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads"), 1);
}

}  // namespace
}  // namespace crm
