// The polled event feed with its paging and badge counts, and the notices of a person.
#include <gtest/gtest.h>

#include "db/clock.h"
#include "db/records.h"
#include "fixture.h"

namespace crm {
namespace {

// One admin and two agents, so that a test can tell what is personal from what is shared. The
// tokens from sign_in_as go into call() and name the caller; the ids go into rows and events and
// name the owner or receiver.
class Feed : public test::Workspace {
 protected:
  void SetUp() override {
    test::Workspace::SetUp();
    admin = sign_in_as("director", "admin");
    agent = sign_in_as("aziza", "agent");
    other = sign_in_as("bobur", "agent");
    admin_id = user_id("director");
    agent_id = user_id("aziza");
    other_id = user_id("bobur");
    stage = insert_row(db(), "stages", {{"key", "new"}, {"name", "New"}, {"position", 1}});
  }
  int64_t user_id(const std::string& name) {
    return query_int(db(), "SELECT id FROM users WHERE username = ?1", {name});
  }
  void emit(int n) {
    for (int i = 0; i < n; ++i)
      emit_event(db(), "lead.updated", "", "", std::nullopt, std::nullopt, false, json::object());
  }
  // Without an owner the column gets an explicit JSON null. The lead points at the stage inserted
  // in SetUp.
  int64_t add_lead(std::optional<int64_t> owner) {
    return insert_row(db(), "leads",
                      {{"full_name", "Lead"},
                       {"stage_id", stage},
                       {"owner_id", owner ? json(*owner) : json(nullptr)},
                       {"created_at", now_iso()},
                       {"updated_at", now_iso()},
                       {"stage_changed_at", now_iso()}});
  }
  void add_message(int64_t lead, const std::string& direction, bool seen) {
    insert_row(db(), "messages",
               {{"lead_id", lead},
                {"channel", "sms"},
                {"direction", direction},
                {"body", "Hi"},
                {"seen", seen},
                {"created_at", now_iso()}});
  }
  void add_task(int64_t assignee, const std::string& due_at, bool done = false) {
    insert_row(db(), "tasks",
               {{"assignee_id", assignee},
                {"title", "Call"},
                {"due_at", due_at},
                {"done_at", done ? json(now_iso()) : json(nullptr)},
                {"created_at", now_iso()}});
  }
  // Takes seq as json, not as an integer, so that a test can also send a text, a fraction or null.
  json since(const json& seq, const std::string& token) { return call("events.since", {{"seq", seq}}, token); }
  std::vector<int64_t> seqs(const json& answer) {
    std::vector<int64_t> out;
    for (const json& e : answer["events"]) out.push_back(e["seq"].get<int64_t>());
    return out;
  }

  std::string admin, agent, other;
  int64_t admin_id = 0, agent_id = 0, other_id = 0, stage = 0;
};

// Both ends are included: range(51, 57) holds seven numbers. A from above to gives an empty list.
std::vector<int64_t> range(int64_t from, int64_t to) {
  std::vector<int64_t> out;
  for (int64_t i = from; i <= to; ++i) out.push_back(i);
  return out;
}

TEST_F(Feed, PagesThroughTheFeedFromTheRequestedSequence) {
  emit(57);
  // seq is the cursor sent, answer_seq the cursor to go on with, events the sequences delivered.
  // With 57 events, cursor 50 gives 51 to 57, while 80 lies past the end and gives 1 to 57. A
  // negative or unusable cursor gives no events but is still answered with 57.
  struct Case {
    json seq;
    int64_t answer_seq;
    std::vector<int64_t> events;
  } cases[] = {
      {-1, 57, {}},  // the first poll learns where the feed stands
      {57, 57, {}},           {50, 57, range(51, 57)},
      {80, 57, range(1, 57)},  // above the maximum: from the beginning
      {0, 57, range(1, 57)},  {-5, 57, {}},
      {"50", 57, {}},  // a text counts as -1
      {50.0, 57, {}},  // so does a fraction
      {nullptr, 57, {}},
  };
  for (const Case& c : cases) {
    json a = since(c.seq, agent);
    EXPECT_EQ(a["seq"], c.answer_seq) << c.seq.dump();
    EXPECT_EQ(seqs(a), c.events) << c.seq.dump();
    EXPECT_TRUE(a["badges"].is_object());
  }
  // A missing seq brings no events, as -1 does.
  EXPECT_EQ(call("events.since", json::object(), agent)["events"], json::array());
}

TEST_F(Feed, ALongFeedIsCaughtUpHundredByHundred) {
  // 250 events make pages of 100, 100 and 50. The answer's seq is the last sequence delivered, 100
  // on the first page and not 250; with the feed's maximum there, a client would skip the rest.
  emit(250);
  json a = since(0, agent);
  EXPECT_EQ(seqs(a), range(1, 100));
  EXPECT_EQ(a["seq"], 100);
  a = since(100, agent);
  EXPECT_EQ(seqs(a), range(101, 200));
  a = since(a["seq"], agent);
  EXPECT_EQ(seqs(a), range(201, 250));
  EXPECT_EQ(a["seq"], 250);
  // When the feed was emptied and restarted, an old cursor starts again from the beginning.
  execute_sql(db(), "DELETE FROM events");
  // SQLite keeps the AUTOINCREMENT counter here, apart from the rows. Left in place it would
  // number the new events 251 to 253, and cursor 250 would simply continue; with it gone they are
  // 1 to 3 and 250 lies above the maximum.
  execute_sql(db(), "DELETE FROM sqlite_sequence WHERE name = 'events'");
  emit(3);
  a = since(250, agent);
  EXPECT_EQ(seqs(a), range(1, 3));
  EXPECT_EQ(a["seq"], 3);
}

TEST_F(Feed, EventsAreDeliveredAsRecordsToEveryone) {
  // Addressed to aziza but read by bobur: the feed shows the receiver in user_id and does not
  // filter by it.
  emit_event(db(), "task.changed", "A follow-up for you", "Call Madina", std::nullopt, agent_id, true,
             {{"task_id", 4}});
  json a = since(0, other);
  ASSERT_EQ(a["events"].size(), 1u);
  const json& e = a["events"][0];
  EXPECT_EQ(e["kind"], "task.changed");
  EXPECT_EQ(e["user_id"], agent_id);
  EXPECT_EQ(e["notify"], true);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(e["data"], (json{{"task_id", 4}}));
  EXPECT_FALSE(e.contains("data_json"));
  EXPECT_EQ(e["at"], iso_from_epoch(test::kFixedNow));
}

TEST_F(Feed, BadgesCountWhatBelongsToThePerson) {
  const int64_t mine = add_lead(agent_id);
  const int64_t theirs = add_lead(other_id);
  const int64_t nobodys = add_lead(std::nullopt);
  // Of these five messages three count: inbound and unseen, one per lead. The seen one and the
  // outbound one do not.
  add_message(mine, "in", false);
  add_message(mine, "in", true);
  add_message(mine, "out", false);
  add_message(theirs, "in", false);
  add_message(nobodys, "in", false);
  // Now is 16:53 at UTC+5; the working day ends at 19:00 UTC.
  add_task(agent_id, "2026-12-01T09:00:00Z");        // overdue
  add_task(agent_id, "2026-12-08T18:00:00Z");        // 23:00 of today, local
  add_task(agent_id, "2026-12-08T19:00:00Z");        // tomorrow, local
  add_task(agent_id, "2026-12-07T09:00:00Z", true);  // done
  add_task(other_id, "2026-12-08T12:00:00Z");
  emit_event(db(), "lead.created", "For aziza", "", std::nullopt, agent_id, true, json::object());
  emit_event(db(), "lead.created", "For everyone", "", std::nullopt, std::nullopt, true, json::object());
  emit_event(db(), "lead.created", "For bobur", "", std::nullopt, other_id, true, json::object());
  // Written by SQL so that it is already read; it must stay out of aziza's badge.
  execute_sql(db(), "INSERT INTO notices (user_id, kind, title, read, created_at) VALUES (?1, 'x', 'Read', 1, ?2)",
              {agent_id, now_iso()});

  // Tasks: aziza has the overdue one and the one due at 18:00 UTC, so 2; bobur has 1, and the
  // admin gets the sum, 3. Notifications: each agent has an own unread notice and the shared one,
  // so 2; the admin has the shared one alone.
  struct Case {
    std::string who;
    std::string token;
    json badges;
  } cases[] = {
      // The queue holds the three new leads: each manager's own and the unowned one. Every inbox
      // lists every lead's conversations, so every unseen reply counts for everyone.
      {"leadership", admin, {{"inbox", 3}, {"tasks", 3}, {"queue", 3}, {"notifications", 1}}},
      {"aziza", agent, {{"inbox", 3}, {"tasks", 2}, {"queue", 2}, {"notifications", 2}}},
      {"bobur", other, {{"inbox", 3}, {"tasks", 1}, {"queue", 2}, {"notifications", 2}}},
  };
  for (const Case& c : cases) EXPECT_EQ(since(-1, c.token)["badges"], c.badges) << c.who;
}

TEST_F(Feed, NoticesListTheNewestFiftyOfThePersonAndEveryone) {
  for (int i = 0; i < 55; ++i) {
    // One minute between notices gives each its own instant. The clock stays at the last one, so
    // the notices emitted after the loop share their time with Mine 54.
    set_test_clock(test::kFixedNow + i * 60);
    emit_event(db(), "lead.created", "Mine " + std::to_string(i), "", std::nullopt, agent_id, true, json::object());
  }
  for (int i = 0; i < 5; ++i)
    emit_event(db(), "lead.created", "All " + std::to_string(i), "", std::nullopt, std::nullopt, true, json::object());
  // Has the newest instant and the highest id, so without the filter by person it would head the
  // list.
  emit_event(db(), "lead.created", "Not mine", "", std::nullopt, other_id, true, json::object());

  json list = call("notices.list", json::object(), agent);
  ASSERT_EQ(list.size(), 50u);
  // The five for everyone share the newest instant; among equals the later id comes first.
  EXPECT_EQ(list[0]["title"], "All 4");
  EXPECT_EQ(list[4]["title"], "All 0");
  EXPECT_EQ(list[5]["title"], "Mine 54");
  // Five shared notices and the 45 from Mine 54 down to Mine 10 fill the 50 places; Mine 9 to Mine
  // 0 fall off.
  EXPECT_EQ(list[49]["title"], "Mine 10");
  for (const json& n : list) {
    EXPECT_NE(n["title"], "Not mine");
    EXPECT_EQ(n["read"], false);
    EXPECT_FALSE(n.contains("user_id"));
  }
  EXPECT_EQ(list[0].size(), 7u);  // id, kind, title, body, lead_id, read, created_at
}

TEST_F(Feed, MarkingNoticesReadTouchesOnlyThePersonsOwnAndEveryones) {
  emit_event(db(), "lead.created", "Mine", "", std::nullopt, agent_id, true, json::object());
  emit_event(db(), "lead.created", "Everyone", "", std::nullopt, std::nullopt, true, json::object());
  emit_event(db(), "lead.created", "Bobur's", "", std::nullopt, other_id, true, json::object());
  // Looks at the whole table, whoever a notice belongs to, in id order, so the expected titles
  // follow the order of emitting.
  auto read_titles = [&] {
    std::vector<std::string> out;
    for (const json& r : query_rows(db(), "SELECT title FROM notices WHERE read = 1 ORDER BY id"))
      out.push_back(r["title"].get<std::string>());
    return out;
  };
  const int64_t bobur_notice = query_int(db(), "SELECT id FROM notices WHERE title = 'Bobur''s'");
  // Someone else's notice and an unknown id are both answered with null, like a success, and
  // neither marks anything.
  EXPECT_TRUE(call("notices.read", {{"id", bobur_notice}}, agent).is_null());
  EXPECT_TRUE(call("notices.read", {{"id", 999}}, agent).is_null());
  EXPECT_EQ(read_titles(), std::vector<std::string>{});
  // A null id means the whole set: the person's own notices and the shared ones.
  EXPECT_TRUE(call("notices.read", {{"id", nullptr}}, agent).is_null());
  EXPECT_EQ(read_titles(), (std::vector<std::string>{"Mine", "Everyone"}));
  // A notice for everyone is one row: read for one is read for all.
  EXPECT_EQ(since(-1, other)["badges"]["notifications"], 1);
  call("notices.read", {{"id", bobur_notice}}, other);
  EXPECT_EQ(read_titles(), (std::vector<std::string>{"Mine", "Everyone", "Bobur's"}));
  EXPECT_EQ(since(-1, other)["badges"]["notifications"], 0);
}

TEST_F(Feed, ASignedInUserIsRequired) {
  for (const char* op : {"events.since", "notices.list", "notices.read"})
    EXPECT_EQ(call_error(op, {{"seq", -1}}), "unauthorized: Sign in to continue.") << op;
}

}  // namespace
}  // namespace crm
