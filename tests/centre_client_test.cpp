// The centre's client against the stand-in centre: address rules, request headers, answers
// and error texts, keys per person, the centre operations and TLS trust.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include <curl/curl.h>

#include "centre/address.h"
#include "centre/authorised.h"
#include "centre/centre.h"
#include "centre/http.h"
#include "centre/workspace_state.h"
#include "db/session.h"
#include "fixture.h"
#include "standin/standin.h"
#include "wait.h"

namespace crm::test {
namespace {

using standin::Reply;
using namespace std::chrono_literals;

TEST(CentreAddressRules, TypedTextBecomesTheCentresOrigin) {
  // A row fills either `origin` or `error`. The default for `error` lets accepted rows give two
  // values only.
  struct Case {
    std::string typed;
    std::string origin;  // "" when refused
    std::string error = {};
  };
  // Blanks and slashes alone count as nothing typed, so "  ///  " gets this text and not the one
  // for an unreadable address.
  const std::string blank = "invalid: Write your centre's address, for example learn.example-academy.uz.";
  const std::string unreadable =
      "invalid: That does not look like a centre's address. Write it like learn.example-academy.uz.";
  const std::vector<Case> cases = {
      {"", "", blank},
      {"  ///  ", "", blank},
      {"ftp://centre.uz", "", unreadable},
      {"not a centre", "", unreadable},
      {"centre.uz", "https://centre.uz"},
      {"CENTRE.uz/path?q=1#top", "https://centre.uz"},
      {"centre.uz/", "https://centre.uz"},
      {"http://centre.uz", "https://centre.uz"},
      {"http://centre.uz:443/x", "https://centre.uz"},
      {"http://centre.uz:80", "https://centre.uz"},
      {"https://centre.uz:443", "https://centre.uz"},
      {"https://centre.uz:8443/", "https://centre.uz:8443"},
      {"localhost:8000", "http://localhost:8000"},
      {"127.0.0.1", "http://127.0.0.1"},
      {"127.0.0.1:5300", "http://127.0.0.1:5300"},
      {"https://127.0.0.1:5300", "https://127.0.0.1:5300"},
      {"demo.localhost:9000", "http://demo.localhost:9000"},
      {"vendrel.a.b", "https://a.b"},
      {"vendrel.ab", "https://vendrel.ab"},
      {"vendrel.tamsel.a.b", "https://a.b"},
      {"tamsel.vendrel.a.b", "https://vendrel.a.b"},
      {"pallock.north.centre.uz", "https://north.centre.uz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    try {
      const CentreAddress a = normalise_centre_address(c.typed);
      EXPECT_EQ(a.origin, c.origin);
      EXPECT_EQ(a.base, c.origin + "/api/v1");
      // Reached only when the address was accepted, so a row that expects a refusal fails here and
      // shows what it was turned into.
      EXPECT_TRUE(c.error.empty()) << "accepted " << a.origin;
    } catch (const ApiError& e) {
      // An accepted row has an empty `error`, so a refusal it did not expect fails this
      // comparison.
      EXPECT_EQ(e.text(), c.error);
    }
  }
  // The removed label is gone from `host` as well, not just from the origin.
  EXPECT_EQ(normalise_centre_address("vendrel.a.b").host, "a.b");
}

TEST(CentreAnswers, EveryStatusIsAnAnswerAndMapsToOneErrorText) {
  struct Case {
    uint16_t status;
    std::string code, message, text;
  };
  // The centre's own message is shown, trimmed, for the statuses that refuse the input and for
  // 404, and a fixed text stands in when it is blank. A 503 with a code is a feature switched off,
  // while one without a code is an outage like the other 5xx answers. For those, and for statuses
  // with no rule of their own, the message is left out and the number given: "Boom" with 500 shows
  // only (500).
  const std::vector<Case> cases = {
      {400, "", "Phone is required.", "invalid: Phone is required."},
      {409, "", "   ", "invalid: The centre did not accept that."},
      {422, "", "  word  ", "invalid: word"},
      {412, "", "", "invalid: The centre did not accept that."},
      {428, "", "", "invalid: The centre did not accept that."},
      {401, "", "", "unauthorized: Your session with the centre has ended. Sign in again."},
      {403, "", "", "forbidden: The centre does not allow this account to do that."},
      {404, "", "Gone.", "not_found: Gone."},
      {429, "", "", "busy: The centre is busy. Try again in a moment."},
      {503, "sms_off", "", "invalid: The centre has this switched off."},
      {503, "", "Down for upkeep", "offline: The centre had a problem answering (503)."},
      {500, "", "Boom", "offline: The centre had a problem answering (500)."},
      {502, "", "", "offline: The centre had a problem answering (502)."},
      {418, "", "teapot", "error: The centre answered in a way this app does not understand (418)."},
      {302, "", "", "error: The centre answered in a way this app does not understand (302)."},
  };
  for (const Case& c : cases) {
    CentreAnswer a;
    a.status = c.status;
    a.code = c.code;
    a.message = c.message;
    EXPECT_EQ(centre_error_message(a), c.text) << c.status;
  }
  // A missing key is expressed as a CentreAnswer as well, so it gets its text from the same
  // function as a real refusal.
  EXPECT_EQ(centre_error_message(no_session_error()), "unauthorized: Sign in with your Orrinvale account first.");

  // A body that is not JSON still gives an answer: the status is kept and everything else stays
  // empty, which is enough for the 502 text above.
  const CentreAnswer html = read_centre_answer(502, std::nullopt, "<html>Bad gateway</html>");
  EXPECT_EQ(html.status, 502);
  EXPECT_TRUE(html.code.empty());
  EXPECT_TRUE(html.message.empty());
  EXPECT_TRUE(html.data.is_null() && html.pagination.is_null() && html.errors.is_null());
  // An etag holding bytes outside ASCII is dropped, here the two bytes of é. An empty etag is kept
  // as "", which is not the same as having none.
  EXPECT_FALSE(read_centre_answer(200, std::string("W/\"caf\xc3\xa9\""), "{}").etag.has_value());
  EXPECT_EQ(read_centre_answer(200, std::string("W/\"7\""), "{}").etag, "W/\"7\"");
  EXPECT_EQ(read_centre_answer(200, std::string(""), "{}").etag, "");
  const CentreAnswer full =
      read_centre_answer(200, std::nullopt, R"({"data":[1],"pagination":{"has_next":false},"code":5,"message":"m"})");
  EXPECT_EQ(full.data, json::array({1}));
  EXPECT_EQ(full.pagination["has_next"], false);
  // A code that is not a text reads as "", and the rest of the answer is still used.
  EXPECT_EQ(full.code, "");
  EXPECT_EQ(full.message, "m");
}

// A workspace linked to a stand-in centre, with two people holding centre keys.
class LinkedToStandin : public Workspace {
 protected:
  // No key is stored here; each test stores the ones it needs, so it also decides who the highest
  // holder is.
  void SetUp() override {
    Workspace::SetUp();
    set_centre_client_timeouts(2000ms, 3000ms);
    centre = std::make_unique<standin::Centre>();
    link_to(centre->origin());
  }
  void TearDown() override {
    centre.reset();
    set_centre_client_timeouts(6000ms, 25000ms);
    set_accept_language("");
    Workspace::TearDown();
  }
  void link_to(const std::string& typed) {
    set_centre_address(*app, normalise_centre_address(typed).to_json());
    set_workspace_mode(*app, "centre");
  }
  std::unique_ptr<standin::Centre> centre;
};

TEST_F(LinkedToStandin, RequestsCarryTheirHeadersAndFreshIdempotencyKeys) {
  store_centre_key(*app, 3, "key-three");
  centre->on("POST", "/api/v1/desk/records/", Reply::data({{"accepted", 1}}, 201));
  centre->on("GET", "/api/v1/users/me/", Reply::data({{"id", 9}}));
  // The method is given in lower case, yet the requests are found under POST below, so it is put
  // into capitals before it is sent.
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(authorised_centre_call(*app, 3, "post", "/desk/records/", {}, json{{"records", json::array()}}));
  RequestOptions with_key;
  with_key.idempotency_key = "fixed-key";
  with_key.if_match = "W/\"4\"";
  // Set after the two posts, so they show the default "en" and only the GET shows "ru".
  set_accept_language("ru");
  auto got =
      authorised_centre_call(*app, 3, "GET", "/users/me/", {{"q", "a b&c"}, {"page", "2"}}, std::nullopt, with_key);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->data["id"], 9);

  const auto posts = centre->requests("POST", "/api/v1/desk/records/");
  ASSERT_EQ(posts.size(), 2u);
  // The same shape as a random UUID: 4 as the version and 8, 9, a or b as the variant.
  const std::regex uuid4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  for (const auto& post : posts) {
    EXPECT_EQ(post.header("Authorization"), "Bearer key-three");
    EXPECT_EQ(post.header("Accept"), "application/json");
    EXPECT_EQ(post.header("Accept-Language"), "en");
    EXPECT_EQ(post.header("User-Agent"), "OrrinvaleCRM/0.2.2 (linux)");
    EXPECT_EQ(post.header("Content-Type"), "application/json");
    EXPECT_TRUE(std::regex_match(post.header("Idempotency-Key"), uuid4)) << post.header("Idempotency-Key");
    EXPECT_EQ(post.json_body(), json({{"records", json::array()}}));
  }
  // Two identical calls are two separate operations and must not share a key.
  EXPECT_NE(posts[0].header("Idempotency-Key"), posts[1].header("Idempotency-Key"));

  const auto gets = centre->requests("GET", "/api/v1/users/me/");
  ASSERT_EQ(gets.size(), 1u);
  // The key given in `with_key` is not sent with a GET, although the If-Match from the same
  // options is.
  EXPECT_EQ(gets[0].headers.count("idempotency-key"), 0u);
  EXPECT_EQ(gets[0].header("If-Match"), "W/\"4\"");
  EXPECT_EQ(gets[0].header("Accept-Language"), "ru");
  // The blank and the ampersand are escaped, so "a b&c" stays one value and cannot begin another
  // parameter. The pairs keep the order they were given in.
  EXPECT_EQ(gets[0].query, "q=a%20b%26c&page=2");

  // Without a key there is no Authorization header at all.
  const CentreAddress address = normalise_centre_address(centre->origin());
  ASSERT_TRUE(run_centre_request(address, std::nullopt, "GET", "/users/me/", {}, std::nullopt));
  // An empty key counts as no key; otherwise the header would go out as a bare "Bearer".
  ASSERT_TRUE(run_centre_request(address, std::string(), "GET", "/users/me/", {}, std::nullopt));
  const auto bare = centre->requests("GET", "/api/v1/users/me/");
  // The journal still holds the signed-in GET at index 0, so the two requests without a key are 1
  // and 2.
  ASSERT_EQ(bare.size(), 3u);
  EXPECT_EQ(bare[1].headers.count("authorization"), 0u);
  EXPECT_EQ(bare[2].headers.count("authorization"), 0u);
  // A method with blanks in it cannot be sent as HTTP, and the result is no answer at all rather
  // than one with an error status.
  EXPECT_FALSE(run_centre_request(address, std::nullopt, "NOT A METHOD", "/users/me/", {}, std::nullopt));
}

TEST_F(LinkedToStandin, JsonCallsReadListsAndTurnFailuresIntoTexts) {
  store_centre_key(*app, 3, "k3");
  centre->on("GET", "/api/v1/desk/ai/*/", Reply::data(json::array({{{"id", 1}}, {{"id", 2}}})));
  const json list = centre_json_call(*app, "GET", "/desk/ai/77/", {}, std::nullopt);
  EXPECT_EQ(list["items"].size(), 2u);
  EXPECT_TRUE(list["pagination"].is_null());

  Reply html;
  html.status = 502;
  html.raw = "<html><body>Bad gateway</body></html>";
  html.content_type = "text/html";
  centre->on("POST", "/api/v1/desk/ai/", html);
  // The same 502 is read at two levels: authorised_centre_call hands it back as an answer to look
  // at, while centre_json_call throws its text.
  auto answer = authorised_centre_call(*app, 3, "POST", "/desk/ai/", {}, json::object());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 502);
  EXPECT_TRUE(answer->data.is_null());
  try {
    centre_json_call(*app, "POST", "/desk/ai/", {}, json::object());
    ADD_FAILURE() << "a 502 was taken";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.text(), "offline: The centre had a problem answering (502).");
  }

  // A dropped connection and an answer slower than the time-out: nothing came back.
  Reply dropped = Reply::data({{"id", 1}});
  dropped.drop = true;
  centre->on("GET", "/api/v1/desk/ai/1/", dropped);
  Reply slow = Reply::data({{"id", 2}});
  slow.delay_ms = 1500;
  centre->on("GET", "/api/v1/desk/ai/2/", slow);
  // Both time-outs are shorter than the 1500 ms delay, so the client gives up before the slow
  // answer comes.
  set_centre_client_timeouts(1000ms, 500ms);
  // A closed connection and a time-out cannot be told apart by the caller: both give the offline
  // text, without a status number.
  for (const std::string path : {"/desk/ai/1/", "/desk/ai/2/"}) {
    try {
      centre_json_call(*app, "GET", path, {}, std::nullopt);
      ADD_FAILURE() << path << " answered";
    } catch (const ApiError& e) {
      EXPECT_EQ(e.text(), "offline: The centre cannot be reached.") << path;
    }
  }
  // Nobody signed in at the centre, and no centre at all.
  take_centre_key(*app, 3);
  try {
    centre_json_call(*app, "GET", "/desk/ai/77/", {}, std::nullopt);
    ADD_FAILURE();
  } catch (const ApiError& e) {
    EXPECT_EQ(e.text(), "unauthorized: Sign in with your Orrinvale account first.");
  }
  // Person 3 has no key by now either, so the text naming the centre shows that a missing address
  // is reported ahead of a missing key.
  set_centre_address(*app, std::nullopt);
  try {
    centre_json_call(*app, "GET", "/desk/ai/77/", {}, std::nullopt);
    ADD_FAILURE();
  } catch (const ApiError& e) {
    EXPECT_EQ(e.text(), "unauthorized: Sign in with your Orrinvale centre first.");
  }
}

TEST_F(LinkedToStandin, AKeyIsChosenForItsOwnPersonOnly) {
  store_centre_key(*app, 3, "k3");
  store_centre_key(*app, 7, "k7");
  // `user` is the person the request is for, `acting` the one set as acting, with 0 for nobody,
  // and `chosen` the holder whose key is used, empty when there is none.
  struct Case {
    std::optional<int64_t> user;
    int64_t acting;
    std::optional<int64_t> chosen;
  };
  // A request for a person never borrows a colleague's key; work for nobody takes the
  // highest holder's.
  for (const Case& c : std::vector<Case>{{3, 0, 3}, {7, 3, 7}, {5, 0, {}}, {{}, 3, 3}, {{}, 5, {}}, {{}, 0, 7}}) {
    // The person named in the request comes before the acting one: user 7 with acting 3 gives 7.
    // With no person named, the acting one decides, and acting 5, who holds no key, gets none even
    // though 3 and 7 have theirs. Only when both are absent is 7 taken, as the highest holder.
    set_acting_user_id(c.acting);
    const auto got = centre_key_for_request(*app, c.user);
    EXPECT_EQ(got ? std::optional<int64_t>(got->first) : std::nullopt, c.chosen)
        << "user " << c.user.value_or(-1) << " acting " << c.acting;
  }
  // The acting person is not part of the fixture's own clean-up, so the test puts it back to
  // nobody.
  set_acting_user_id(0);
}

TEST_F(LinkedToStandin, A401DropsExactlyTheKeyThatWasSent) {
  store_centre_key(*app, 3, "k3");
  store_centre_key(*app, 7, "k7");
  centre->on("GET", "/api/v1/desk/session/", Reply::refusal(401, "session_ended", ""));
  auto answer = authorised_centre_call(*app, 3, "GET", "/desk/session/", {}, std::nullopt);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 401);
  // Only the person whose request was refused loses a key; the colleague's is checked next.
  EXPECT_FALSE(read_centre_key(*app, 3));
  EXPECT_EQ(read_centre_key(*app, 7), "k7");
  // The ended session is noted for its person, and reading the list also empties it, which the
  // last check of this test relies on.
  EXPECT_EQ(take_ended_centre_sessions(*app), std::vector<int64_t>{3});
  // The person now has no key: the next call for them is the no-session answer, unsent.
  centre->clear_journal();
  answer = authorised_centre_call(*app, 3, "GET", "/desk/session/", {}, std::nullopt);
  ASSERT_TRUE(answer);
  // This answer is made on the client's side, as the empty journal confirms; its code tells it
  // apart from a 401 sent by the centre.
  EXPECT_EQ(answer->code, "no_session");
  EXPECT_TRUE(centre->journal().empty());

  // A 401 that arrives after the person signed in again leaves the new key.
  centre->on("GET", "/api/v1/desk/session/", standin::Handler([this](const standin::Request&) {
               // Signing in again is played inside the handler, while the request carrying "k7" is
               // still waiting. The refusal is then about a key that is no longer the stored one.
               store_centre_key(*app, 7, "k7-new");
               return Reply::refusal(401, "", "");
             }));
  authorised_centre_call(*app, 7, "GET", "/desk/session/", {}, std::nullopt);
  // The stored key is dropped only if it is still the one that was sent. Dropping it by person
  // alone would sign them out straight after a new sign-in.
  EXPECT_EQ(read_centre_key(*app, 7), "k7-new");
  EXPECT_TRUE(take_ended_centre_sessions(*app).empty());
}

TEST_F(LinkedToStandin, ALocalhostNameIsReachedWithoutTheSystemResolver) {
  link_to("north-campus.localhost:" + std::to_string(centre->port()));
  store_centre_key(*app, 3, "k3");
  centre->on("GET", "/api/v1/users/me/", Reply::data({{"id", 1}}));
  auto answer = authorised_centre_call(*app, 3, "GET", "/users/me/", {}, std::nullopt);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // The Host header keeps the name that was typed, although the connection goes to this machine.
  EXPECT_EQ(centre->requests("GET", "/api/v1/users/me/").at(0).header("Host"),
            "north-campus.localhost:" + std::to_string(centre->port()));
}

TEST_F(LinkedToStandin, UploadsSendTheFieldsInOrderThenTheFile) {
  store_centre_key(*app, 3, "k3");
  const std::string file = dir + "/call-1.m4a";
  // The stream is a temporary, so it is closed at the end of this statement and the file is
  // complete before the upload reads it.
  std::ofstream(file) << "audio-bytes";
  centre->on("POST", "/api/v1/desk/recordings/", Reply::data({{"id", 5}, {"status", "uploaded"}}, 201));
  auto answer = upload_to_centre(*app, 3, "/desk/recordings/", {{"call", "12"}, {"duration_sec", "40"}}, file);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 201);
  // `at(0)` throws when nothing was sent, which fails the test instead of reading past the end.
  const auto sent = centre->requests("POST", "/api/v1/desk/recordings/").at(0);
  EXPECT_EQ(sent.header("Authorization"), "Bearer k3");
  EXPECT_FALSE(sent.header("Idempotency-Key").empty());
  const json parts = sent.json_body();
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0]["name"], "call");
  EXPECT_EQ(parts[0]["content"], "12");
  EXPECT_EQ(parts[1]["name"], "duration_sec");
  EXPECT_EQ(parts[2]["name"], "file");
  EXPECT_EQ(parts[2]["filename"], "call-1.m4a");
  EXPECT_EQ(parts[2]["content_type"], "audio/mp4");
  // A file that cannot be opened gives no answer, just like a centre that cannot be reached.
  EXPECT_FALSE(upload_to_centre(*app, 3, "/desk/recordings/", {}, dir + "/missing.m4a"));
  // A 401 to an upload leaves the keys as they are.
  centre->on("POST", "/api/v1/desk/recordings/", Reply::refusal(401, "", ""));
  upload_to_centre(*app, 3, "/desk/recordings/", {}, file);
  // This differs from authorised_centre_call, where a 401 drops the key that was sent.
  EXPECT_EQ(read_centre_key(*app, 3), "k3");
}

TEST_F(LinkedToStandin, OtherOperationsAnswerWhileACentreRequestWaits) {
  store_centre_key(*app, 3, "k3");
  // The long time-out must outlast the 20 s allowed below. If the held request ended by itself
  // first, the others could look as if they had not waited.
  set_centre_client_timeouts(2000ms, 60000ms);  // the centre request outlasts the others
  // The centre holds its answer until the other operations have answered.
  Gate answer;
  centre->on("GET", "/api/v1/desk/ai/1/", standin::Handler([&answer](const standin::Request&) {
               // `pass` reports that the request has arrived and then holds this handler until
               // `open` is called, so the answer comes exactly when the test allows it.
               answer.pass();
               return Reply::data({{"id", 1}});
             }));
  const std::string token = sign_in_as("malika", "admin");
  // Written by the waiting thread and read by the one running the other operations, so it has to
  // be atomic.
  std::atomic<bool> centre_answered{false};
  std::thread waiting([&] {
    centre_json_call(*app, "GET", "/desk/ai/1/", {}, std::nullopt);
    centre_answered = true;
  });
  ASSERT_TRUE(answer.reached()) << "the centre request never came";
  // The other operations run on a thread of their own, so that the test can stop waiting after 20
  // s. Called directly, they would hang the test if they did wait for the centre.
  auto others = std::async(std::launch::async, [&] {
    call("auth.me", json::object(), token);
    call("centre.status", json::object(), token);
    // True only if both operations came back while the centre request was still held.
    return !centre_answered.load();
  });
  const bool answered = others.wait_for(20s) == std::future_status::ready;
  // The gate has to open before the join, because the waiting thread cannot end until its answer
  // is let go. It also frees the other operations if they were stuck behind it.
  answer.open();
  waiting.join();
  // `get` is reached only when the result was ready in time; on a time-out the left side already
  // fails the check.
  EXPECT_TRUE(answered && others.get()) << "the other operations waited for the centre's answer";
  EXPECT_EQ(centre->requests("GET", "/api/v1/desk/ai/1/").size(), 1u);
}

TEST_F(LinkedToStandin, CentreOperationsReportTheLink) {
  EXPECT_EQ(call_error("centre.status"), "unauthorized: Sign in to continue.");
  EXPECT_EQ(call_error("centre.connect", {{"url", "x"}}), "unauthorized: Sign in to continue.");
  const std::string admin = sign_in_as("malika", "admin");
  const std::string agent = sign_in_as("aziz", "agent");

  json linked = call("centre.status", json::object(), admin);
  EXPECT_EQ(linked["connected"], true);
  EXPECT_EQ(linked["url"], centre->origin());
  // Without a slug in the stored address, the name shown is its host. Once "north-campus" is added
  // below, the name is made from it as "North Campus".
  EXPECT_EQ(linked["centre_name"], "127.0.0.1");
  EXPECT_TRUE(linked["error"].is_null());
  EXPECT_TRUE(linked["checked_at"].is_string());
  json address = *current_centre_address(*app);
  address["slug"] = "north-campus";
  set_centre_address(*app, address);
  EXPECT_EQ(call("centre.status", json::object(), admin)["centre_name"], "North Campus");

  // Linking is not done through this operation: even for an admin and whatever the arguments, it
  // only says where to sign in.
  EXPECT_EQ(call_error("centre.connect", {{"anything", 1}}, admin),
            "invalid: Sign in with your centre from Settings → Orrinvale centre.");
  EXPECT_EQ(call_error("centre.refresh", json::object(), admin), "not_found: Unknown operation `centre.refresh`.");
  EXPECT_EQ(call_error("centre.disconnect", json::object(), agent),
            "forbidden: Only the centre's leadership can do this.");
  // Checked after the agent's refused disconnect, to show that the refusal left the link in place.
  EXPECT_TRUE(in_centre_mode(*app));

  const json unlinked = call("centre.disconnect", json::object(), admin);
  // The whole object is compared, so the unlinked status must carry every member as null; leaving
  // one out would fail.
  EXPECT_EQ(unlinked, json({{"connected", false},
                            {"url", nullptr},
                            {"username", nullptr},
                            {"centre_name", nullptr},
                            {"user_name", nullptr},
                            {"checked_at", nullptr},
                            {"error", nullptr}}));
}

// The stand-in serves https with a certificate made here, which the client is not told
// to trust.
TEST(CentreTls, ACertificateThatCannotBeVerifiedIsRefused) {
  const std::string dir = make_temp_dir();
  const std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 -keyout " + key +
                           " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << "openssl could not make a certificate";
  standin::Centre centre(json::object(), 0, standin::Centre::Tls{cert, key});
  centre.on("GET", "/api/v1/users/me/", Reply::data({{"id", 1}}));
  const CentreAddress address = normalise_centre_address(centre.origin());
  // Loopback addresses get http by default, so this confirms that the https of the typed origin
  // was kept and that TLS is really used below.
  ASSERT_EQ(address.origin.rfind("https://127.0.0.1:", 0), 0u);

  // It does answer over TLS when trust is not asked for, so the refusal below is the
  // client's own check and not a dead server.
  CURL* probe = curl_easy_init();
  curl_easy_setopt(probe, CURLOPT_URL, (address.base + "/users/me/").c_str());
  curl_easy_setopt(probe, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(probe, CURLOPT_SSL_VERIFYHOST, 0L);
  // The plus sign turns the lambda into a plain function pointer, which curl needs because its
  // options are passed as variadic arguments. Returning s * n tells curl that all the bytes were
  // taken; any other count would make the transfer fail.
  curl_easy_setopt(
      probe, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
  EXPECT_EQ(curl_easy_perform(probe), CURLE_OK);
  curl_easy_cleanup(probe);

  // A refused certificate is no answer, the same result as a centre that cannot be reached, and
  // not a status to map.
  EXPECT_FALSE(run_centre_request(address, std::string("k"), "GET", "/users/me/", {}, std::nullopt));
  // The one request is the probe's. The client stopped during the handshake, so its key was never
  // sent.
  EXPECT_EQ(centre.requests("GET", "/api/v1/users/me/").size(), 1u);
  centre.stop();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace crm::test
