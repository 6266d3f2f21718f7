// The desk dispatcher's matching and guards, its inline operations, and the small routines
// the desk's changes share.
#include <gtest/gtest.h>

#include "core/desk.h"
#include "db/clock.h"
#include "db/session.h"
#include "fixture.h"
#include "wait.h"

namespace crm {
namespace {

// Fixture for the dispatcher tests that need a database. SetUp leaves one admin and one agent
// signed in and keeps what each sign-in returned, and the tests pass that as the last argument of
// call and call_error to act as that person.
class Desk : public test::Workspace {
 protected:
  void SetUp() override {
    test::Workspace::SetUp();
    admin = sign_in_as("director", "admin");
    agent = sign_in_as("aziza", "agent");
  }
  int64_t user_id(const std::string& name) {
    return query_int(db(), "SELECT id FROM users WHERE username = ?1", {name});
  }
  int64_t add_lead(std::optional<int64_t> owner) {
    // Zero means no stage has been inserted yet, so the first lead of a test creates the row and
    // later leads reuse its id.
    if (!stage) stage = insert_row(db(), "stages", {{"key", "new"}, {"name", "New"}});
    return insert_row(db(), "leads",
                      {{"full_name", "Lead"},
                       {"stage_id", stage},
                       {"owner_id", owner ? json(*owner) : json(nullptr)},
                       {"created_at", now_iso()},
                       {"updated_at", now_iso()},
                       {"stage_changed_at", now_iso()}});
  }
  // The minute is an offset from the fixed test instant, so a test decides how entries sort by
  // time. An empty user stores a null user_id, which makes the entry unattributed.
  int64_t add_entry(int64_t lead, std::optional<int64_t> user, const std::string& kind, int64_t minute) {
    return insert_row(db(), "activities",
                      {{"lead_id", lead},
                       {"user_id", user ? json(*user) : json(nullptr)},
                       {"kind", kind},
                       {"title", kind},
                       {"body", ""},
                       {"meta", json::object()},
                       {"created_at", iso_from_epoch(test::kFixedNow + minute * 60)}});
  }
  // Keeps the order of the rows, so comparing the result checks the sorting as well as which rows
  // came back.
  std::vector<int64_t> ids(const json& rows) {
    std::vector<int64_t> out;
    for (const json& r : rows) out.push_back(r["id"].get<int64_t>());
    return out;
  }
  std::string admin, agent;
  int64_t stage = 0;
};

TEST_F(Desk, NamesAreMatchedExactly) {
  for (const char* op : {"users.List", "users.list ", " users.list", "users.", "users", "catalog.get2"})
    EXPECT_EQ(call_error(op, json::object(), agent), std::string("not_found: Unknown operation `") + op + "`.");
  // An empty string means the call succeeded. The same token and arguments pass here, so the
  // refusals above come from the name alone.
  EXPECT_EQ(call_error("users.list", json::object(), agent), "");
}

TEST_F(Desk, AuthMeAnswersTheSignedInRecordOrNull) {
  EXPECT_TRUE(call("auth.me").is_null());
  json me = call("auth.me", json::object(), agent);
  EXPECT_EQ(me["username"], "aziza");
  EXPECT_EQ(me["role"], "agent");
  EXPECT_FALSE(me.contains("password_hash"));
}

// Active people come first, then admins before agents, then names in order. By name alone zafar
// would be last and anvar would precede aziza; role lifts the first and deactivation sinks the
// second.
TEST_F(Desk, UsersListPutsActiveLeadershipFirst) {
  sign_in_as("zafar", "admin");
  sign_in_as("bobur", "agent");
  sign_in_as("anvar", "agent");
  execute_sql(db(), "UPDATE users SET active = 0 WHERE username = 'anvar'");
  std::vector<std::string> names;
  for (const json& u : call("users.list", json::object(), agent)) {
    names.push_back(u["username"].get<std::string>());
    EXPECT_FALSE(u.contains("password_hash"));
  }
  // Full names are "<username> Person".
  EXPECT_EQ(names, (std::vector<std::string>{"director", "zafar", "aziza", "bobur", "anvar"}));
}

// With the sync row active, an agent deleting a user is told about linked accounts, not about
// lacking leadership. For users.save the leadership check still runs first, so the agent gets the
// forbidden answer and only the admin reaches the linked one.
TEST_F(Desk, LinkedRefusalsComeBeforeLeadershipAndArguments) {
  execute_sql(db(), "UPDATE sync_control SET active = 1 WHERE id = 1");
  struct Case {
    std::string op;
    std::string token;
    std::string error;
  } cases[] = {
      {"users.delete", agent,
       "invalid: Team accounts are your centre's: add people and give them roles in Vendrel, and they sign in here "
       "with their Orrinvale account."},
      {"auth.change_password", admin,
       "invalid: This app signs in with your Orrinvale account: change your password in Vendrel or Tamsel."},
      // Narrowed to the goals, not refused.
      {"users.save", admin,
       "invalid: Team accounts are your centre's: add people and give them roles in Vendrel, "
       "and they sign in here with their Orrinvale account."},
      {"users.save", agent, "forbidden: Only the centre's leadership can do this."},
  };
  // The arguments are empty throughout, so the expected texts also show that the refusal wins over
  // a complaint about missing arguments.
  for (const Case& c : cases) EXPECT_EQ(call_error(c.op, json::object(), c.token), c.error) << c.op;
  // A save that carries only the id and the call goal still goes through while linked.
  EXPECT_EQ(
      call("users.save", {{"user", {{"id", user_id("aziza")}, {"daily_call_goal", 12}}}}, admin)["daily_call_goal"],
      12);
}

TEST_F(Desk, AGuardWhoseReadFailsAnswersTheFailure) {
  execute_sql(db(), "DROP TABLE sync_control");
  for (const char* op : {"users.delete", "auth.change_password", "users.save"}) {
    // A failed read must surface as an error; taking it to mean "not linked" would let the
    // operation run on.
    const std::string error = call_error(op, {{"id", 5}}, admin);
    // Finding the text at position 0 makes this a prefix test, so whatever follows the table name
    // in the message is accepted.
    EXPECT_EQ(error.rfind("error: no such table: sync_control", 0), 0u) << op << ": " << error;
  }
  // Both people from SetUp are still active, so the failed delete changed nobody.
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM users WHERE active = 1"), 2);
}

// An entry counts as a person's if they wrote it, or if it has no author and sits on a lead they
// own. For aziza that gives a, b and e: c has another author, and d is unattributed but on the
// director's lead.
TEST_F(Desk, RecentActivitiesFilterByPersonAndKind) {
  const int64_t aziza = user_id("aziza");
  const int64_t director = user_id("director");
  const int64_t own = add_lead(aziza);
  const int64_t others = add_lead(director);
  const int64_t a = add_entry(own, aziza, "call", 1);        // written by aziza
  const int64_t b = add_entry(own, std::nullopt, "sms", 2);  // unattributed, on her lead
  const int64_t c = add_entry(own, director, "note", 3);     // someone else on her lead
  const int64_t d = add_entry(others, std::nullopt, "sms", 4);
  const int64_t e = add_entry(others, aziza, "note", 5);  // aziza on someone else's lead
  // A filter of the wrong type is ignored, as with a user id sent as text or kinds sent as a bare
  // string, and so is an empty kinds list. A list with no matching kind still filters and answers
  // nothing. Limits below 1 are raised to 1.
  struct Case {
    json args;
    std::vector<int64_t> ids;
  } cases[] = {
      {json::object(), {e, d, c, b, a}},
      {{{"user_id", aziza}}, {e, b, a}},
      {{{"user_id", std::to_string(aziza)}}, {e, d, c, b, a}},
      {{{"kinds", json::array()}}, {e, d, c, b, a}},
      {{{"kinds", {"sms"}}}, {d, b}},
      {{{"kinds", {"x", 5}}}, {}},
      {{{"kinds", {"note", "call"}}, {"user_id", aziza}}, {e, a}},
      {{{"kinds", "sms"}}, {e, d, c, b, a}},
      {{{"limit", 2}}, {e, d}},
      {{{"limit", 0}}, {e}},
      {{{"limit", -4}}, {e}},
  };
  for (const Case& k : cases) EXPECT_EQ(ids(call("activities.recent", k.args, agent)), k.ids) << k.args.dump();
  json row = call("activities.recent", {{"limit", 1}}, agent)[0];
  EXPECT_EQ(row["user_name"], "aziza Person");
  EXPECT_EQ(row["lead_name"], "Lead");
  EXPECT_EQ(row["meta"], json::object());
}

TEST_F(Desk, RecentActivitiesLimitIsClamped) {
  const int64_t lead = add_lead(std::nullopt);
  // 520 rows exceed the cap of 500, and i % 7 packs them into seven distinct minutes, so many
  // share an instant. The latest minute alone holds 74 rows, so the top three are ordered purely
  // by id.
  for (int i = 0; i < 520; ++i) add_entry(lead, std::nullopt, "note", i % 7);
  // Whole numbers are capped at 500, while text, a fraction or null falls back to the default of
  // 30.
  struct Case {
    json limit;
    size_t rows;
  } cases[] = {{10000, 500}, {500, 500}, {"5", 30}, {2.5, 30}, {nullptr, 30}, {7, 7}};
  for (const Case& c : cases)
    EXPECT_EQ(call("activities.recent", {{"limit", c.limit}}, agent).size(), c.rows) << c.limit.dump();
  // Newest first, the later id first among equal instants.
  json rows = call("activities.recent", {{"limit", 3}}, agent);
  EXPECT_GT(rows[0]["id"].get<int64_t>(), rows[1]["id"].get<int64_t>());
  EXPECT_GE(rows[0]["created_at"].get<std::string>(), rows[2]["created_at"].get<std::string>());
}

// pick_fields answers an empty object for anything that isn't an object, drops unlisted keys and
// copies values untouched, nulls and blanks included. Turning blanks into null is a separate step.
TEST(DeskRoutines, PickFieldsAndBlankToNull) {
  const std::vector<std::string> allowed = {"email", "name", "tags"};
  for (const json& patch : {json(nullptr), json::array({1}), json(5), json("email")})
    EXPECT_EQ(pick_fields(patch, allowed), json::object()) << patch.dump();
  json picked = pick_fields({{"email", "  "}, {"x", 1}, {"tags", nullptr}, {"name", {{"a", 1}}}}, allowed);
  EXPECT_EQ(picked, (json{{"email", "  "}, {"tags", nullptr}, {"name", {{"a", 1}}}}));
  blank_to_null(picked, {"email"});
  EXPECT_TRUE(picked["email"].is_null());

  json values = {{"a", 0}, {"b", false}, {"c", " x "}, {"d", "\t"}, {"e", " "}};
  // Only listed strings made up of whitespace change. Zero and false are not blank, " x " keeps
  // its spaces, the unlisted "e" stays as it is, and a listed key that is absent is not added.
  blank_to_null(values, {"a", "b", "c", "d", "missing"});
  EXPECT_EQ(values, (json{{"a", 0}, {"b", false}, {"c", " x "}, {"d", nullptr}, {"e", " "}}));
}

TEST_F(Desk, SignedInUserIdNeedsAWholeNumber) {
  OpContext ctx{std::nullopt, db(), *app};
  EXPECT_EQ(signed_in_user_id(ctx), std::nullopt);
  ctx.user = json{{"id", 7}};
  EXPECT_EQ(signed_in_user_id(ctx), 7);
  // The last value is the largest unsigned 64-bit number, which doesn't fit int64_t; it must give
  // no id instead of wrapping to -1.
  for (const json& id : {json("7"), json(7.5), json(nullptr), json(18446744073709551615ull)}) {
    ctx.user = json{{"id", id}};
    EXPECT_EQ(signed_in_user_id(ctx), std::nullopt) << id.dump();
  }
}

// Midnight at UTC+5 is 19:00 UTC the day before. 18:59:59Z is still 23:59:59 on the 8th, while
// 19:00:00Z already opens the 9th, so the start belongs to the day and the end does not.
TEST(DeskRoutines, TheWorkingDayIsCountedAtUtcPlusFive) {
  struct Case {
    std::string now;
    std::string start, end;
  } cases[] = {
      {"2026-12-08T11:53:00Z", "2026-12-07T19:00:00Z", "2026-12-08T19:00:00Z"},
      {"2026-12-08T18:59:59Z", "2026-12-07T19:00:00Z", "2026-12-08T19:00:00Z"},
      {"2026-12-08T19:00:00Z", "2026-12-08T19:00:00Z", "2026-12-09T19:00:00Z"},
      {"2026-12-08T20:30:00Z", "2026-12-08T19:00:00Z", "2026-12-09T19:00:00Z"},
      {"2026-12-31T19:00:00Z", "2026-12-31T19:00:00Z", "2027-01-01T19:00:00Z"},
  };
  for (const Case& c : cases) {
    set_test_clock(parse_instant(c.now));
    EXPECT_EQ(today_bounds(), std::make_pair(c.start, c.end)) << c.now;
  }
  // The test clock outlives a single test, so it is released here. The EXPECT checks above don't
  // stop the test when they fail, so this line is still reached.
  set_test_clock(std::nullopt);
}

// The benchmarks run the clock from a fixed hour and still fix it for a moment on top.
TEST(DeskRoutines, AClockRunFromAnInstantRunsOnBeneathAFixedOne) {
  const int64_t start = *parse_instant("2026-12-08T09:00:00Z");
  run_clock_from(start);
  EXPECT_GE(now_seconds(), start);
  EXPECT_LT(now_seconds(), start + 60);
  set_test_clock(start + 3600);
  EXPECT_EQ(now_seconds(), start + 3600);
  set_test_clock(std::nullopt);
  // Lifting the fixed time uncovers the running clock again; a leftover fixed time would read
  // start + 3600 and fail here.
  EXPECT_LT(now_seconds(), start + 60);
  // The clock reads in whole seconds, so the test polls for the next tick to prove that time
  // moves.
  EXPECT_TRUE(test::eventually([&] { return now_seconds() > start; }, std::chrono::seconds(5)));
  run_clock_from(std::nullopt);
  const auto machine =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The two clocks are read at slightly different moments, hence a tolerance instead of equality.
  EXPECT_LE(std::abs(now_seconds() - machine), 5);
}

TEST_F(Desk, ChangeEventsAreUntitledAndARescoreNeverFails) {
  emit_change_event(db(), "task.changed", 12);
  // Sorting by seq downwards puts the event just emitted first, whatever was logged before it.
  json e = query_row(db(), "SELECT * FROM events ORDER BY seq DESC");
  EXPECT_EQ(e["kind"], "task.changed");
  EXPECT_EQ(e["title"], "");
  EXPECT_EQ(e["body"], "");
  EXPECT_EQ(e["lead_id"], 12);
  EXPECT_TRUE(e["user_id"].is_null());
  EXPECT_EQ(e["notify"], false);
  EXPECT_EQ(e["data"], json::object());

  testing::internal::CaptureStderr();
  // No lead was added, so 999 matches nothing. The failure must end up as one line on stderr and
  // not as an exception, which would fail the test.
  rescore_lead(db(), 999);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[crm] rescore: not_found: That record no longer exists.\n");
}

}  // namespace
}  // namespace crm
