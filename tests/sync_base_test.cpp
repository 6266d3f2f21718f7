// The sync's shared base: the pulling transaction and its bookkeeping (the centre's copy of
// a row, the outbox look-up, the feed marks), and the centre requests with their refusal
// text and small routines, against the stand-in centre.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "centre/address.h"
#include "centre/authorised.h"
#include "centre/http.h"
#include "centre/workspace_state.h"
#include "db/clock.h"
#include "db/members.h"
#include "db/settings.h"
#include "db/text.h"
#include "fixture.h"
#include "standin/standin.h"
#include "sync/detail/pulling.h"
#include "sync/detail/requests.h"
#include "sync/sync.h"
#include "workspace/workspace.h"

namespace crm::test {
namespace {

using standin::Reply;
using standin::Request;
using namespace std::chrono_literals;

// Runs each test with active set to 1 in the sync_control row, so that local writes can reach the
// outbox and an empty outbox says something about the pull. The base SetUp goes first, because the
// update works on the database it leaves behind.
class Pulling : public Workspace {
 protected:
  void SetUp() override {
    Workspace::SetUp();
    execute_sql(db(), "UPDATE sync_control SET active = 1 WHERE id = 1");
  }
  // Reads the stored flag through the same handle the pull works on, so a test can see it from
  // inside a transaction that is still open.
  int64_t pulling() { return query_int(db(), "SELECT pulling FROM sync_control WHERE id = 1"); }
  int64_t outbox() { return query_int(db(), "SELECT COUNT(*) FROM sync_outbox"); }
  // Uses the key as the name too and returns the new row's id, which the outbox look-ups need.
  int64_t add_source(const std::string& key) { return insert_row(db(), "sources", {{"key", key}, {"name", key}}); }
  int64_t sources() { return query_int(db(), "SELECT COUNT(*) FROM sources"); }
};

TEST_F(Pulling, WritesInsideStayOutOfTheOutboxAndWritesAfterAreRecorded) {
  // with_pulling hands back what the work returns, so the id made inside is at hand for the checks
  // after the commit.
  const int64_t id = with_pulling(db(), [&] {
    EXPECT_EQ(pulling(), 1);
    return add_source("pulled");
  });
  EXPECT_EQ(outbox(), 0);
  EXPECT_EQ(pulling(), 0);
  EXPECT_FALSE(db().in_transaction());
  EXPECT_FALSE(outbox_has_row(db(), "sources", id));

  // The count was 0 just before, so the single entry comes from this update. A row that was pulled
  // in is recorded like any other once it is changed locally.
  execute_sql(db(), "UPDATE sources SET name = 'Local' WHERE id = ?1", {id});
  EXPECT_EQ(outbox(), 1);
  EXPECT_TRUE(outbox_has_row(db(), "sources", id));
  EXPECT_FALSE(outbox_has_row(db(), "stages", id)) << "the table is part of the look-up";
}

TEST_F(Pulling, NestedCallsKeepTheFlagRaisedUntilTheOuterOneCommits) {
  // The flag should read 1 in the inner work, 1 after it and 0 after the outer call. If the inner
  // call simply set it to 0, the insert of "outer" would count as a local write and the outbox
  // would not stay empty.
  with_pulling(db(), [&] {
    with_pulling(db(), [&] {
      EXPECT_EQ(pulling(), 1);
      add_source("inner");
    });
    EXPECT_EQ(pulling(), 1) << "the inner call puts back what it found";
    add_source("outer");
  });
  EXPECT_EQ(pulling(), 0);
  EXPECT_EQ(sources(), 2);
  EXPECT_EQ(outbox(), 0);
  EXPECT_FALSE(db().in_transaction());
}

TEST_F(Pulling, InsideACallersTransactionNothingIsCommittedByThePull) {
  {
    // Opens the transaction before the pull, so the pull finds one already running. It must still
    // lower its flag at its own end, or the caller's next writes would be taken for pulled ones.
    Savepoint caller(db());
    with_pulling(db(), [&] {
      EXPECT_EQ(pulling(), 1);
      add_source("pulled");
    });
    EXPECT_EQ(pulling(), 0);
    EXPECT_TRUE(db().in_transaction());
    add_source("local");
    // The caller's transaction is rolled back: the pulled row goes with it.
  }
  // Both rows are gone, the pulled and the local one. The outbox is empty as well, since an entry
  // for the local row would be undone by the same rollback.
  EXPECT_EQ(sources(), 0);
  EXPECT_EQ(outbox(), 0);
}

TEST_F(Pulling, AFailingWorkOnItsOwnLeavesNothingBehind) {
  // The insert comes before the throw, so a count of 0 shows that the pull's own transaction was
  // rolled back and not merely that nothing was written.
  EXPECT_THROW(with_pulling(db(),
                            [&] {
                              add_source("half");
                              throw invalid_error("bad row");
                            }),
               ApiError);
  EXPECT_EQ(sources(), 0);
  EXPECT_EQ(pulling(), 0);
  EXPECT_FALSE(db().in_transaction());
}

TEST_F(Pulling, AFailingWorkInsideATransactionLeavesItsWritesToTheCaller) {
  Savepoint caller(db());
  // A try block in place of EXPECT_THROW lets the test compare the error's text; the failure line
  // is reached when nothing was thrown.
  try {
    with_pulling(db(), [&] {
      add_source("half");
      throw invalid_error("bad row");
    });
    ADD_FAILURE() << "the work's failure is passed on";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.text(), "invalid: bad row");
  }
  // The flag goes down although the row stays. Left raised, it would be committed with the
  // caller's transaction and keep later local writes out of the outbox.
  EXPECT_EQ(pulling(), 0);
  EXPECT_EQ(sources(), 1) << "no savepoint of its own: the caller decides";
  // After the commit the half-done work is there for good, and the outbox still has no entry for
  // it because the row was written while the flag was up.
  caller.commit();
  EXPECT_EQ(sources(), 1);
  EXPECT_EQ(outbox(), 0);
}

TEST_F(Pulling, TheAppFormHoldsTheDatabaseLockForTheWork) {
  // This form passes the connection to the work, which inserts through it and returns the id
  // through the call.
  const int64_t id = with_pulling(*app, [&](Db& conn) {
    EXPECT_FALSE(app->db_mutex.try_lock());
    return insert_row(conn, "sources", {{"key", "k"}, {"name", "K"}});
  });
  // A try_lock that succeeds takes the mutex, so it has to be given back at once or the next user
  // of the database lock would wait forever.
  EXPECT_TRUE(app->db_mutex.try_lock());
  app->db_mutex.unlock();
  EXPECT_GT(id, 0);
  EXPECT_EQ(outbox(), 0);
}

TEST_F(Pulling, TheCentresCopyOfARow) {
  EXPECT_EQ(read_sync_meta(db(), "leads", 5), json::object());
  upsert_sync_meta(db(), "leads", 5, {{"version", 3}});
  upsert_sync_meta(db(), "leads", 5, {{"version", 4}, {"stage", 2}});
  // Same id as the lead above but another table: the two copies must not mix, so the key is the
  // table and the id together.
  upsert_sync_meta(db(), "tasks", 5, {{"status", "open"}});
  EXPECT_EQ(read_sync_meta(db(), "leads", 5), json({{"stage", 2}, {"version", 4}}));
  EXPECT_EQ(read_sync_meta(db(), "tasks", 5), json({{"status", "open"}}));
  // Written with plain SQL to store valid JSON of the wrong kind. Reading it gives the same empty
  // object as a row that has no copy.
  execute_sql(db(), "UPDATE sync_meta SET server_json = '[1]' WHERE tbl = 'tasks'");
  EXPECT_EQ(read_sync_meta(db(), "tasks", 5), json::object()) << "a value that is not an object";
}

TEST_F(Pulling, MarksAreReadByTheirKindAndWrittenOneAtATime) {
  EXPECT_EQ(read_sync_marks(db()), json::object());
  put_setting(db(), "sync_marks", "2026-12-08T11:53:00Z");
  EXPECT_EQ(read_sync_marks(db()), json::object()) << "a text is no object";
  EXPECT_EQ(read_time_mark(db(), "leads"), std::nullopt);
  // The stored setting is still a text at this point. The write starts over with an object that
  // holds this one mark instead of failing on it.
  write_sync_mark(db(), "leads", "2026-12-08T11:53:00Z");
  EXPECT_EQ(get_setting(db(), "sync_marks"), json({{"leads", "2026-12-08T11:53:00Z"}}));
  write_sync_mark(db(), "records", 42);
  // Replacing the mark for leads must leave the 42 for records as it was.
  write_sync_mark(db(), "leads", "2026-12-09T00:00:00Z");
  EXPECT_EQ(get_setting(db(), "sync_marks"), json({{"leads", "2026-12-09T00:00:00Z"}, {"records", 42}}));

  struct Case {
    json stored;
    std::optional<std::string> time;
    int64_t number;
  };
  // Each value is read both as a time and as a number, and neither kind is turned into the other:
  // "123" is the time text "123" and the number 0, while 17 is no time and the number 17. Texts
  // are trimmed, and a blank one counts as none. The last two rows sit on the edge of int64_t: the
  // largest value is kept, and one more reads as 0 instead of wrapping to a negative mark.
  const std::vector<Case> cases = {
      {"  2026-12-08T11:53:00Z ", "2026-12-08T11:53:00Z", 0},
      {"   ", std::nullopt, 0},
      {"", std::nullopt, 0},
      {nullptr, std::nullopt, 0},
      {"123", "123", 0},
      {17, std::nullopt, 17},
      {-3, std::nullopt, -3},
      {1.5, std::nullopt, 0},
      {json::parse("9223372036854775807"), std::nullopt, std::numeric_limits<int64_t>::max()},
      {json::parse("9223372036854775808"), std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.dump());
    put_setting(db(), "sync_marks", {{"activity", c.stored}, {"messages", c.stored}});
    EXPECT_EQ(read_time_mark(db(), "activity"), c.time);
    EXPECT_EQ(read_number_mark(db(), "messages"), c.number);
    // These two feeds have no entry in the stored object, so they give the defaults: none for a
    // time, 0 for a number.
    EXPECT_EQ(read_time_mark(db(), "followups"), std::nullopt);
    EXPECT_EQ(read_number_mark(db(), "recordings"), 0);
  }
}

TEST(SyncRoutines, TimeTexts) {
  // The ages in the table are counted from this instant, so the clock has to stand still before
  // the loop.
  set_test_clock(kFixedNow);  // 2026-12-08T11:53:00Z
  struct Case {
    json value;
    std::optional<std::string> utc;  // time_text_of
    std::string offset;              // normalise_time_text of the text
    int64_t age;
  };
  // A time that cannot be read gets the largest age there is, so it looks older than any limit it
  // is compared with.
  const int64_t never = std::numeric_limits<int64_t>::max();
  // The offset is taken off to reach UTC: 01:00 at -03:30 is 04:30Z, which is 7 h 23 min or 26580
  // s before 11:53. Fractions of a second are dropped, so 11:50:30.789 is 150 s old, and a time
  // ahead of the clock has a negative age. From the bare date down, each text breaks the expected
  // form or names a day that does not exist; it gives no UTC time and is handed back unchanged,
  // even with just a trailing space.
  const std::vector<Case> cases = {
      {"2026-12-08T16:53:00+05:00", "2026-12-08T11:53:00Z", "2026-12-08T11:53:00+00:00", 0},
      {"2026-12-08T11:50:30.789Z", "2026-12-08T11:50:30Z", "2026-12-08T11:50:30+00:00", 150},
      {"2026-12-08t01:00:00-03:30", "2026-12-08T04:30:00Z", "2026-12-08T04:30:00+00:00", 26580},
      {"2026-12-08T11:54:00Z", "2026-12-08T11:54:00Z", "2026-12-08T11:54:00+00:00", -60},
      {"2026-12-08", std::nullopt, "2026-12-08", never},
      {"2026-12-08T11:53Z", std::nullopt, "2026-12-08T11:53Z", never},
      {"2026-12-08T11:53:00", std::nullopt, "2026-12-08T11:53:00", never},
      {"2026-12-08T11:53:00+0500", std::nullopt, "2026-12-08T11:53:00+0500", never},
      {"2026-02-30T11:53:00Z", std::nullopt, "2026-02-30T11:53:00Z", never},
      {"2026-12-08T11:53:00Z ", std::nullopt, "2026-12-08T11:53:00Z ", never},
      {"soon", std::nullopt, "soon", never},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(time_text_of(c.value), c.utc);
    EXPECT_EQ(normalise_time_text(c.value.get<std::string>()), c.offset);
    EXPECT_EQ(age_in_seconds(c.value.get<std::string>()), c.age);
  }
  // The number is the fixed instant in Unix seconds, but a time has to be a text to be read as
  // one.
  EXPECT_EQ(time_text_of(1796730780), std::nullopt);
  EXPECT_EQ(time_text_of(nullptr), std::nullopt);
  EXPECT_EQ(text_or_now(std::nullopt), "2026-12-08T11:53:00Z");
  EXPECT_EQ(text_or_now("2020-01-01T00:00:00Z"), "2020-01-01T00:00:00Z");
  // Lets go of the fixed time, so tests that run later in this process do not inherit it.
  set_test_clock(std::nullopt);
}

TEST(SyncRoutines, TextsAndNumbers) {
  EXPECT_EQ(trimmed_text("  Malika \n"), "Malika");
  // Nothing but white space gives none rather than an empty text, the same as a value that is not
  // a text.
  EXPECT_EQ(trimmed_text(" \t "), std::nullopt);
  EXPECT_EQ(trimmed_text(5), std::nullopt);
  EXPECT_EQ(trimmed_text(nullptr), std::nullopt);
  EXPECT_EQ(int_text(-42), "-42");
  // The lowest int64_t has no positive counterpart in the type, so a routine that negated first
  // and then printed digits would overflow on it.
  EXPECT_EQ(int_text(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
}

TEST_F(Pulling, IdsBothWays) {
  const int64_t bound = insert_row(db(), "sources", {{"key", "a"}, {"name", "A"}, {"external_id", "17"}});
  // An empty external_id is stored but means unbound, so it reads like the row that has none.
  const int64_t blank = insert_row(db(), "sources", {{"key", "b"}, {"name", "B"}, {"external_id", ""}});
  const int64_t unbound = add_source("c");
  EXPECT_EQ(external_id_of(db(), "sources", bound), "17");
  EXPECT_EQ(external_id_of(db(), "sources", blank), std::nullopt);
  EXPECT_EQ(external_id_of(db(), "sources", unbound), std::nullopt);
  // A missing row gives none, whereas a table that does not exist is an error, as the last check
  // shows.
  EXPECT_EQ(external_id_of(db(), "sources", 999), std::nullopt);
  EXPECT_EQ(local_id_of(db(), "sources", "17"), bound);
  EXPECT_EQ(local_id_of(db(), "sources", "18"), std::nullopt);
  EXPECT_THROW(external_id_of(db(), "no_such_table", 1), ApiError);
}

TEST(CentreRefusal, TextOfARefusal) {
  struct Case {
    int status;
    std::string message;
    json errors;
    std::string text;
  };
  // One detail at most is added to the message. Keys are held sorted, so email comes before phone,
  // and from a list its first text is used. When the first key holds nothing usable, as with the
  // blank b before c, no detail is added and the search does not move on to c. An empty message
  // falls back to a text chosen by status, and for 502 that text replaces even a message that was
  // sent.
  const std::vector<Case> cases = {
      {400, "Check the lead.", nullptr, "Check the lead."},
      {400, "", nullptr, "The centre did not accept that."},
      {422, "Check the lead.", {{"phone", 5}}, "Check the lead."},
      {422,
       "Check the lead.",
       {{"phone", "Too short."}, {"email", json::array({"Not an address.", "x"})}},
       "Check the lead. (email: Not an address.)"},
      {422, "Check: the lead: now", {{"a", json::array()}}, "Check: the lead: now"},
      {409, "Changed meanwhile.", {{"b", ""}, {"c", "later"}}, "Changed meanwhile."},
      {409, "Changed.", {{"a", {{"x", "y"}}}}, "Changed."},
      {403, "", json::object(), "The centre does not allow this account to do that."},
      {502, "ignored", nullptr, "The centre had a problem answering (502)."},
      {302, "", {{"z", "moved"}}, "The centre answered in a way this app does not understand (302). (z: moved)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CentreAnswer a;
    a.status = static_cast<uint16_t>(c.status);
    a.message = c.message;
    a.errors = c.errors;
    EXPECT_EQ(centre_refusal_text(a), c.text);
  }
}

TEST(SyncRoutines, TheDeskFlagReadsAsPresentUntilTheCheckSaysOtherwise) {
  // The status is shared by the whole process, so it is cleared before the first check and again
  // at the end. Unknown and true both read as present; false alone turns the desk off.
  reset_sync_status();
  EXPECT_TRUE(centre_has_desk());
  update_sync_status([](SyncStatus& s) { s.desk = true; });
  EXPECT_TRUE(centre_has_desk());
  update_sync_status([](SyncStatus& s) { s.desk = false; });
  EXPECT_FALSE(centre_has_desk());
  reset_sync_status();
}

class CentreRequests : public Workspace {
 protected:
  void SetUp() override {
    Workspace::SetUp();
    // Short limits keep a request that gets no answer from holding up the run. They apply beyond
    // this object, which is why TearDown sets longer ones again.
    set_centre_client_timeouts(2000ms, 3000ms);
    centre = std::make_unique<standin::Centre>();
    address = normalise_centre_address(centre->origin());
    // The tests refer to malika as 1 and aziz as 2, so the order of these two calls matters.
    sign_in_as("malika", "admin");
    sign_in_as("aziz", "agent");
  }
  void TearDown() override {
    centre.reset();
    set_centre_client_timeouts(6000ms, 25000ms);
    Workspace::TearDown();
  }
  void link() { set_centre_address(*app, address.to_json()); }
  // Marks the test as failed when the request did not get an answer, then returns an empty one so
  // that the remaining checks can run without reading a missing value.
  static CentreAnswer answer_of(const CentreOutcome& outcome) {
    if (const auto* f = std::get_if<SyncFailure>(&outcome)) {
      ADD_FAILURE() << f->debug();
    }
    const auto* a = std::get_if<CentreAnswer>(&outcome);
    return a ? *a : CentreAnswer{};
  }
  // An outcome that is an answer becomes a fixed text, so the comparison fails with a readable
  // message.
  static std::string failure_of(const CentreOutcome& outcome) {
    const auto* f = std::get_if<SyncFailure>(&outcome);
    return f ? f->debug() : "an answer";
  }
  std::unique_ptr<standin::Centre> centre;
  CentreAddress address;
};

TEST_F(CentreRequests, WithoutALinkOrAKeyEveryRequestEndsTheSessionUnsent) {
  // Built from the same constant as the code under test, so a change of wording does not break the
  // comparison.
  const std::string ended = SyncFailure::failed(kCentreSessionEnded).debug();
  EXPECT_EQ(failure_of(centre_get(*app, "/crm/leads/")), ended);
  // From this point the address is known and the key is what is lacking, first for a request on
  // nobody's behalf and then for person 1.
  link();
  EXPECT_EQ(failure_of(centre_get(*app, "/crm/leads/")), ended);
  EXPECT_EQ(failure_of(centre_request(*app, 1, "POST", "/crm/stages/", {}, json::object())), ended);
  EXPECT_TRUE(centre->journal().empty());
}

TEST_F(CentreRequests, AnswersOfEveryStatusButUnauthorisedReachTheCaller) {
  link();
  store_centre_key(*app, 1, "key-malika");
  store_centre_key(*app, 2, "key-aziz");
  centre->on("GET", "/api/v1/crm/leads/", Reply::data(json::array({{{"id", 1}}})));
  centre->on("PATCH", "/api/v1/crm/leads/5/", Reply::refusal(409, "conflict", "Changed meanwhile."));
  centre->on("GET", "/api/v1/crm/gone/", Reply::from_json({{"status", 500}, {"drop", true}}));

  const CentreAnswer list = answer_of(centre_request(
      *app, std::nullopt, "GET", "/crm/leads/", {{"ordering", "-updated_at"}, {"page_size", "100"}, {"page", "1"}}));
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.data, json::array({{{"id", 1}}}));
  const Request sent = centre->requests("GET", "/api/v1/crm/leads/").at(0);
  // The parameters keep the order they were given in; sorting them would put page before
  // page_size.
  EXPECT_EQ(sent.query, "ordering=-updated_at&page_size=100&page=1");
  EXPECT_EQ(sent.header("Authorization"), "Bearer key-aziz") << "for nobody: the highest holder's key";

  // Naming person 1 picks that person's key even though person 2 holds one with a higher id. The
  // first option travels as the Idempotency-Key header.
  const CentreAnswer refused = answer_of(centre_request(*app, 1, "PATCH", "/crm/leads/5/", {}, json{{"note", "x"}},
                                                        RequestOptions{"idem-1", std::nullopt, std::nullopt}));
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.code, "conflict");
  const Request patch = centre->requests("PATCH", "/api/v1/crm/leads/5/").at(0);
  EXPECT_EQ(patch.header("Authorization"), "Bearer key-malika");
  EXPECT_EQ(patch.header("Idempotency-Key"), "idem-1");
  EXPECT_EQ(patch.json_body(), json({{"note", "x"}}));

  EXPECT_EQ(answer_of(centre_get(*app, "/crm/missing/")).status, 404) << "a 404 is an answer";
  // The connection is dropped, so there is no status to pass on, and the caller gets a failure
  // instead of an answer.
  EXPECT_EQ(failure_of(centre_get(*app, "/crm/gone/")), "Offline");
  // A conflict, a missing page and a lost connection say nothing about the key, so none of them
  // may remove the stored ones.
  EXPECT_TRUE(has_centre_key(*app));
}

TEST_F(CentreRequests, ACentreThatRefusesTheKeyEndsThatPersonsSession) {
  link();
  store_centre_key(*app, 1, "key-malika");
  store_centre_key(*app, 2, "key-aziz");
  centre->on("GET", "/api/v1/crm/leads/", Reply::refusal(401, "expired", "Gone."));
  // The text is the app's own; the "Gone." sent by the centre does not appear in it.
  EXPECT_EQ(failure_of(centre_request(*app, 1, "GET", "/crm/leads/")),
            R"(Failed("unauthorized: Your session with the centre has ended. Sign in again."))");
  // Just the key that was refused is forgotten. Person 2 can go on working, and the list of ended
  // sessions names person 1 alone.
  EXPECT_EQ(read_centre_key(*app, 1), std::nullopt);
  EXPECT_EQ(read_centre_key(*app, 2), "key-aziz");
  EXPECT_EQ(take_ended_centre_sessions(*app), std::vector<int64_t>{1});
}

}  // namespace
}  // namespace crm::test
