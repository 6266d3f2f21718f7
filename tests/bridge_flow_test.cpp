// The desk as a page in a browser sees it: the real program started with --bridge on a
// free loopback port, driven over HTTP through sign-in, accounts, the catalogue, the
// settings and the event feed.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "db/clock.h"
#include "db/records.h"
#include "db/session.h"
#include "fixture.h"
#include "lib/startup.h"
#include "support/program.h"

namespace crm {
namespace {

const char* const kLeadPass = "Director-pass-1";
const char* const kAgentPass = "Aziza-pass-22";
const char* const kNewPass = "Changed-pass-333";

std::string downloads_env(const std::string& data_dir) {
  return "ORRINVALE_CRM_DOWNLOADS=" + data_dir + "/../downloads";
}

// The program with --bridge on the port; its standard error goes to a file named after
// `name` beside the data folder, its downloads to a folder there.
std::unique_ptr<support::BridgeProgram> program_on(const std::string& data_dir, int port,
                                                   const std::string& name = "program") {
  return std::make_unique<support::BridgeProgram>(CRM_BINARY, data_dir, port, data_dir + "/../" + name + ".stderr",
                                                  std::vector<std::string>{downloads_env(data_dir)});
}

class BridgeFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    base = test::make_temp_dir();
    dir = base + "/data";
    seed_workspace();
    program = support::start_bridge_program(CRM_BINARY, dir, base + "/program.stderr", {downloads_env(dir)});
    port = program->port();
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_connection_timeout(5);
    client->set_read_timeout(20);
  }
  void TearDown() override {
    client.reset();
    program.reset();
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
  }

  // One leadership account, a stage, two leads with an unseen reply, two follow-ups, a
  // notice for everyone and 120 events, written before the program starts.
  void seed_workspace() {
    prepare_data_dir(dir);
    Db db = open_workspace(dir);
    const std::string now = iso_from_epoch(now_seconds());
    const int64_t director = insert_row(db, "users",
                                        {{"username", "director"},
                                         {"password_hash", hash_password(kLeadPass)},
                                         {"full_name", "Nodira Director"},
                                         {"role", "admin"},
                                         {"created_at", now}});
    insert_row(db, "stages", {{"key", "new"}, {"name", "New"}, {"position", 1}});
    insert_row(db, "stages", {{"key", "enrolled"}, {"name", "Enrolled"}, {"position", 2}, {"kind", "won"}});
    insert_row(db, "stages", {{"key", "lost"}, {"name", "Lost"}, {"position", 3}, {"kind", "lost"}});
    for (int i = 0; i < 2; ++i) {
      const int64_t lead = insert_row(db, "leads",
                                      {{"full_name", "Family " + std::to_string(i)},
                                       {"stage_id", 1},
                                       {"created_at", now},
                                       {"updated_at", now},
                                       {"stage_changed_at", now}});
      insert_row(db, "messages",
                 {{"lead_id", lead}, {"channel", "sms"}, {"direction", "in"}, {"body", "Salom"}, {"created_at", now}});
      insert_row(db, "tasks",
                 {{"lead_id", lead},
                  {"assignee_id", director},
                  {"title", "Call back"},
                  {"due_at", iso_from_epoch(now_seconds() - 3600)},
                  {"created_at", now}});
    }
    emit_event(db, "lead.created", "Two new enquiries", "", std::nullopt, std::nullopt, true, json::object());
    for (int i = 0; i < 119; ++i)
      emit_event(db, "lead.updated", "", "", std::nullopt, std::nullopt, false, json::object());
  }

  // A write beside the running program, as another process would make it.
  void execute_in_workspace(const std::string& sql) {
    Db db = Db::open(dir + "/crm.db");
    execute_sql(db, sql);
  }

  // One POST to /call; the envelope as JSON. Every body is kept for the final checks.
  json post(const std::string& op, const json& args = json::object(), const std::optional<std::string>& token = {}) {
    json body = {{"op", op}, {"args", args}, {"token", token ? json(*token) : json(nullptr)}};
    auto res = client->Post("/call", body.dump(), "application/json");
    if (!res) {
      ADD_FAILURE() << op << ": no answer (" << httplib::to_string(res.error()) << ")";
      return json{{"ok", false}, {"error", "no answer"}};
    }
    EXPECT_EQ(res->status, 200) << op;
    bodies += res->body + "\n";
    json envelope = json::parse(res->body, nullptr, false);
    EXPECT_TRUE(envelope.is_object()) << res->body;
    return envelope;
  }
  json data(const std::string& op, const json& args = json::object(), const std::optional<std::string>& token = {}) {
    json e = post(op, args, token);
    EXPECT_EQ(e["ok"], true) << op << " " << args.dump() << ": " << e.dump();
    return e.value("data", json());
  }
  std::string error(const std::string& op, const json& args, const std::optional<std::string>& token) {
    json e = post(op, args, token);
    EXPECT_EQ(e["ok"], false) << op << " " << args.dump();
    return e.value("error", "");
  }

  std::string base, dir;
  int port = 0;
  std::unique_ptr<support::BridgeProgram> program;
  std::unique_ptr<httplib::Client> client;
  std::string bodies;
};

TEST_F(BridgeFlow, TheDeskOverHttp) {
  // Sign in and read oneself back.
  EXPECT_EQ(error("users.list", json::object(), std::nullopt), "unauthorized: Sign in to continue.");
  EXPECT_TRUE(data("auth.me").is_null());
  EXPECT_EQ(error("auth.login", {{"username", "director"}, {"password", "wrong"}}, std::nullopt),
            "invalid: The username or password is not right.");
  json login = data("auth.login", {{"username", " Director "}, {"password", kLeadPass}});
  const std::string lead = login["token"].get<std::string>();
  EXPECT_FALSE(login["user"].contains("password_hash"));
  json me = data("auth.me", json::object(), lead);
  EXPECT_EQ(me["username"], "director");
  EXPECT_EQ(me["role"], "admin");
  EXPECT_EQ(data("auth.accounts"), json::array());  // not the sample workspace

  // Leadership adds an admissions manager, who signs in.
  json aziza =
      data("users.save", {{"user", {{"username", "Aziza"}, {"full_name", "Aziza Karimova"}, {"password", kAgentPass}}}},
           lead);
  EXPECT_EQ(aziza["role"], "agent");
  const int64_t aziza_id = aziza["id"].get<int64_t>();
  const std::string agent =
      data("auth.login", {{"username", "aziza"}, {"password", kAgentPass}})["token"].get<std::string>();

  // The manager is refused wherever leadership is needed, before any argument is read.
  for (const char* op : {"users.save", "users.delete", "settings.set", "catalog.save_stage", "catalog.save_source",
                         "catalog.save_course", "catalog.delete", "catalog.reorder_stages"})
    EXPECT_EQ(error(op, json::object(), agent), "forbidden: Only the centre's leadership can do this.") << op;

  // Every refusal of the accounts, with its own text.
  struct Refusal {
    std::string op;
    json args;
    std::string token;
    std::string error;
  };
  const std::vector<Refusal> account_refusals = {
      {"users.save", {{"user", {{"id", aziza_id}, {"username", " "}}}}, lead, "invalid: A username is required."},
      {"users.save",
       {{"user", {{"username", "AZIZA"}, {"full_name", "Twin"}, {"password", "twin-pass"}}}},
       lead,
       "conflict: That username is already taken."},
      {"users.save",
       {{"user", {{"id", aziza_id}, {"role", "owner"}}}},
       lead,
       "invalid: A person is either leadership or an agent."},
      {"users.save",
       {{"user", {{"id", aziza_id}, {"password", "12345"}}}},
       lead,
       "invalid: A password needs at least six characters."},
      {"users.save",
       {{"user", {{"id", me["id"]}, {"role", "agent"}}}},
       lead,
       "invalid: You cannot take leadership or access away from yourself."},
      {"users.save",
       {{"user", {{"full_name", "Nameless"}, {"password", "nameless"}}}},
       lead,
       "invalid: A name and a username are required."},
      {"users.save",
       {{"user", {{"username", "nopass"}, {"full_name", "No Pass"}}}},
       lead,
       "invalid: A new person needs a password."},
      {"users.save", {{"user", {{"id", 999}, {"title", "Ghost"}}}}, lead, "not_found: That record no longer exists."},
      {"users.save", {{"user", {{"id", aziza_id}, {"active", 0}}}}, lead, "invalid: `active` must be true or false."},
      {"auth.change_password",
       {{"current", "wrong"}, {"next", kNewPass}},
       agent,
       "invalid: The current password is not right."},
      {"auth.change_password",
       {{"current", kAgentPass}, {"next", "short"}},
       agent,
       "invalid: A password needs at least six characters."},
      {"users.delete", {{"id", me["id"]}}, lead, "invalid: You cannot remove your own account."},
      {"users.delete", json::object(), lead, "invalid: `id` is required."},
  };
  for (const Refusal& r : account_refusals) EXPECT_EQ(error(r.op, r.args, r.token), r.error) << r.args.dump();

  // The manager changes her password: this session stays, a second one ends.
  const std::string agent_elsewhere =
      data("auth.login", {{"username", "aziza"}, {"password", kAgentPass}})["token"].get<std::string>();
  {
    // The sessions table holds digests only, never a token the page holds.
    Db db = Db::open(dir + "/crm.db");
    auto rows = query_rows(db, "SELECT token FROM sessions");
    EXPECT_EQ(rows.size(), 3u);
    for (const json& row : rows) {
      const std::string stored = row["token"].get<std::string>();
      EXPECT_TRUE(std::regex_match(stored, std::regex("[0-9a-f]{64}"))) << stored;
      EXPECT_NE(stored, lead);
      EXPECT_NE(stored, agent);
      EXPECT_NE(stored, agent_elsewhere);
    }
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM sessions WHERE token = ?1", {token_digest(agent)}), 1);
  }
  EXPECT_TRUE(data("auth.change_password", {{"current", kAgentPass}, {"next", kNewPass}}, agent).is_null());
  EXPECT_EQ(data("auth.me", json::object(), agent)["id"], aziza_id);
  EXPECT_TRUE(data("auth.me", json::object(), agent_elsewhere).is_null());
  EXPECT_EQ(data("users.save", {{"user", {{"id", aziza_id}, {"title", "Admissions manager"}}}}, lead)["title"],
            "Admissions manager");

  // The catalogue: stages, sources and courses with every refusal.
  json trial = data("catalog.save_stage", {{"stage", {{"name", "Trial lesson"}, {"probability", 40}}}}, lead);
  EXPECT_EQ(trial["key"], "trial_lesson");
  EXPECT_EQ(trial["position"], 2);  // before the end stages
  json source = data("catalog.save_source", {{"source", {{"name", "Instagram"}, {"kind", "social"}}}}, lead);
  EXPECT_EQ(source["key"], "instagram");
  json course = data("catalog.save_course", {{"course", {{"name", "General English"}, {"price", 450000}}}}, lead);
  EXPECT_EQ(course["price"], 450000);
  execute_in_workspace("UPDATE leads SET source_id = " + std::to_string(source["id"].get<int64_t>()) +
                       ", course_id = " + std::to_string(course["id"].get<int64_t>()) + " WHERE id = 1");
  const std::vector<Refusal> catalog_refusals = {
      {"catalog.save_stage",
       {{"stage", {{"name", "Odd"}, {"kind", "closed"}}}},
       lead,
       "invalid: A stage is open, won or lost."},
      {"catalog.save_stage", {{"stage", {{"name", " "}}}}, lead, "invalid: A stage needs a name."},
      {"catalog.save_source", {{"source", {{"kind", "web"}}}}, lead, "invalid: A source needs a name."},
      {"catalog.save_course", {{"course", {{"price", 1}}}}, lead, "invalid: A course needs a name."},
      {"catalog.delete",
       {{"table", "sources"}, {"id", source["id"]}},
       lead,
       "conflict: 1 leads came from this source. Switch it off instead."},
      {"catalog.delete",
       {{"table", "courses"}, {"id", course["id"]}},
       lead,
       "conflict: 1 leads asked about this course. Switch it off instead."},
      {"catalog.delete",
       {{"table", "stages"}, {"id", 1}},
       lead,
       "conflict: New leads start in this stage, so it stays."},
      {"catalog.delete",
       {{"table", "stages"}, {"id", 3}},
       lead,
       "conflict: The pipeline needs one stage for enrolled leads and one for lost ones."},
      {"catalog.delete", {{"table", "stages"}, {"id", 999}}, lead, "not_found: That record no longer exists."},
      {"catalog.delete",
       {{"table", "users"}, {"id", 1}},
       lead,
       "invalid: Only stages, sources and courses can be removed here."},
      {"catalog.delete", {{"id", 1}}, lead, "invalid: `table` is required."},
      {"catalog.delete", {{"table", "stages"}}, lead, "invalid: `id` is required."},
  };
  for (const Refusal& r : catalog_refusals) EXPECT_EQ(error(r.op, r.args, r.token), r.error) << r.args.dump();
  execute_in_workspace("UPDATE leads SET stage_id = " + std::to_string(trial["id"].get<int64_t>()) + " WHERE id = 2");
  EXPECT_EQ(error("catalog.delete", {{"table", "stages"}, {"id", trial["id"]}}, lead),
            "conflict: 1 leads are in this stage. Move them first.");
  json stages = data("catalog.reorder_stages", {{"ids", {trial["id"], 1}}}, lead);
  EXPECT_EQ(stages[0]["key"], "trial_lesson");
  json catalog = data("catalog.get", json::object(), agent);
  EXPECT_EQ(catalog["stages"].size(), 4u);
  EXPECT_EQ(catalog["users"].size(), 2u);

  // Settings: a patch merged into the defaults, read back by everyone.
  json settings =
      data("settings.set",
           {{"patch",
             {{"channels", {{"sms", {{"enabled", false}}}}}, {"working_hours", {{"to", "18:00"}}}, {"is_demo", true}}}},
           lead);
  json read_back = data("settings.get", json::object(), agent);
  EXPECT_EQ(read_back, settings);
  EXPECT_EQ(read_back["centre_name"], "Kelvara Academy");
  EXPECT_EQ(read_back["working_hours"], (json{{"from", "09:00"}, {"to", "18:00"}}));
  EXPECT_EQ(read_back["channels"]["sms"], (json{{"enabled", false}, {"mode", "sandbox"}, {"sender", "KELVARA"}}));
  EXPECT_EQ(read_back["channels"]["app"]["enabled"], true);
  EXPECT_EQ(read_back["is_demo"], false);
  EXPECT_EQ(error("settings.set", {{"patch", {{"demo_speed", "fast"}}}}, lead),
            "invalid: `demo_speed` must be a whole number.");

  // The event feed: the first poll learns the head, then pages of a hundred.
  json first = data("events.since", {{"seq", -1}}, agent);
  const int64_t head = first["seq"].get<int64_t>();
  EXPECT_GE(head, 120 + 2);  // the seeded events, the new stage and the new order
  EXPECT_EQ(first["events"], json::array());
  json page = data("events.since", {{"seq", 0}}, agent);
  EXPECT_EQ(page["events"].size(), 100u);
  EXPECT_EQ(page["seq"], 100);
  EXPECT_EQ(page["events"][0]["title"], "Two new enquiries");
  page = data("events.since", {{"seq", page["seq"]}}, agent);
  EXPECT_EQ(page["seq"], head);
  EXPECT_EQ(page["events"].back()["kind"], "lead.updated");
  EXPECT_EQ(data("events.since", {{"seq", head + 50}}, agent)["events"].size(), 100u);  // the feed was replaced

  // Badges: leadership sees the whole desk, the manager her own follow-ups and every unseen reply,
  // as every inbox lists every lead's conversations. The queue: the unowned new lead for both, and
  // for leadership also the other lead's overdue follow-up, which is theirs.
  EXPECT_EQ(first["badges"], (json{{"inbox", 2}, {"tasks", 0}, {"queue", 1}, {"notifications", 1}}));
  EXPECT_EQ(data("events.since", {{"seq", head}}, lead)["badges"],
            (json{{"inbox", 2}, {"tasks", 2}, {"queue", 2}, {"notifications", 1}}));
  json notices = data("notices.list", json::object(), agent);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(data("notices.read", {{"id", notices[0]["id"]}}, agent).is_null());
  EXPECT_EQ(data("events.since", {{"seq", head}}, lead)["badges"]["notifications"], 0);

  // Closing the account ends the manager's session; signing out ends leadership's.
  EXPECT_TRUE(data("users.delete", {{"id", aziza_id}}, lead).is_null());
  EXPECT_EQ(error("events.since", {{"seq", head}}, agent), "unauthorized: Sign in to continue.");
  EXPECT_TRUE(data("auth.logout", json::object(), lead).is_null());
  EXPECT_TRUE(data("auth.me", json::object(), lead).is_null());

  // No password in any answer, event or line of output; no raw token in the sessions table.
  program->stop();
  const std::string output = program->output();
  {
    Db db = Db::open(dir + "/crm.db");
    std::string events;
    for (const json& e : query_rows(db, "SELECT * FROM events")) events += e.dump();
    for (const json& n : query_rows(db, "SELECT * FROM notices")) events += n.dump();
    for (const char* password : {kLeadPass, kAgentPass, kNewPass, "twin-pass", "nameless"}) {
      EXPECT_EQ(bodies.find(password), std::string::npos) << password;
      EXPECT_EQ(output.find(password), std::string::npos) << password;
      EXPECT_EQ(events.find(password), std::string::npos) << password;
    }
    EXPECT_EQ(bodies.find("password_hash"), std::string::npos);
    EXPECT_EQ(bodies.find("$argon2"), std::string::npos);
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM sessions"), 0);
  }
}

// The envelope of one body posted as it is, for bodies no JSON value of this test could hold.
json post_raw(httplib::Client& client, const std::string& body) {
  auto res = client.Post("/call", body, "text/plain");
  if (!res) return json{{"ok", false}, {"error", "no answer: " + httplib::to_string(res.error())}};
  return json::parse(res->body, nullptr, false);
}

std::string nested_arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST_F(BridgeFlow, DeepBodiesAreRefusedAndTheProgramStaysUp) {
  const std::string too_deep = "invalid: The request is nested too deeply.";
  const std::string token =
      data("auth.login", {{"username", "director"}, {"password", kLeadPass}})["token"].get<std::string>();
  const std::string with_token = R"(,"token":")" + token + R"("})";
  struct Case {
    std::string body;
    std::string error;  // "" when the call reaches its operation and succeeds
  } cases[] = {
      {R"({"op":"auth.me","args":)" + nested_arrays(90000) + "}", too_deep},  // no token needed
      {R"({"op":"settings.set","args":{"patch":{"centre_name":)" + nested_arrays(50000) + "}}" + with_token, too_deep},
      {R"({"op":"scripts.save","args":{"script":{"name":"Deep","steps":)" + nested_arrays(50000) + "}}" + with_token,
       too_deep},
      {nested_arrays(200000), too_deep},
      {R"({"op":"auth.me","args":)" + nested_arrays(65) + "}", too_deep},
      {R"({"op":"auth.me","args":)" + nested_arrays(64) + "}", ""},  // the deepest that is read
      {R"({"op":"auth.me","args":[)" + nested_arrays(60), "invalid: The request is not JSON."},
  };
  for (const Case& c : cases) {
    json envelope = post_raw(*client, c.body);
    if (c.error.empty()) {
      EXPECT_EQ(envelope["ok"], true) << envelope.dump().substr(0, 200);
    } else {
      EXPECT_EQ(envelope["error"], c.error) << c.body.substr(0, 80);
    }
  }
  EXPECT_EQ(data("auth.me", json::object(), token)["username"], "director");
  EXPECT_EQ(data("settings.get", json::object(), token)["centre_name"], "Kelvara Academy");
}

TEST_F(BridgeFlow, IdleConnectionsLeaveTheWorkersToTheWorkingClient) {
  // 128 connections that send nothing, as a careless or hostile page may leave them: twice
  // the workers. The listening queue hands them to the server before any later one.
  std::vector<int> idle;
  for (int i = 0; i < 128; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    idle.push_back(fd);
  }

  // Each answer on a new connection, so that none can ride on a worker it already holds. A
  // worker held by an idle connection is freed only when its 5 s of waiting run out, so an
  // answer within 3 s came from a worker the idle ones left free.
  int unanswered = 0;
  for (int i = 0; i < 10; ++i) {
    httplib::Client fresh("127.0.0.1", port);
    fresh.set_read_timeout(3);
    auto res = fresh.Post("/call", R"({"op":"auth.me","args":{}})", "text/plain");
    if (!res || res->body != R"({"data":null,"ok":true})") ++unanswered;
  }
  EXPECT_EQ(unanswered, 0);
  for (int fd : idle) ::close(fd);
}

TEST_F(BridgeFlow, AKeptConnectionIsToldTheLimitsItIsServedBy) {
  // A client that believes the Keep-Alive header opens a new connection once its count runs
  // out, or keeps one past the idle time: the header must say what the server does.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const std::string call = R"({"op":"auth.me","args":{}})";
  const std::string request = "POST /call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(call.size()) +
                              "\r\n\r\n" + call;
  std::string pending;
  // More requests on the one connection than the library's own default count of five.
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    const std::string body = R"({"data":null,"ok":true})";
    size_t end = std::string::npos;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos || pending.size() < end + 4 + body.size()) {
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      ASSERT_GT(n, 0) << "request " << i << ": the connection closed or stalled";
      pending.append(buf, static_cast<size_t>(n));
    }
    const std::string head = pending.substr(0, end + 2);  // each line with its end
    EXPECT_EQ(pending.substr(end + 4, body.size()), body) << "request " << i;
    EXPECT_NE(head.find("\r\nKeep-Alive: timeout=5, max=1000\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Connection: close"), std::string::npos) << head;
    pending.erase(0, end + 4 + body.size());
  }
  ::close(fd);
}

TEST_F(BridgeFlow, ASecondProgramOnThePortOrTheFolderEndsWithItsLine) {
  const std::string before = data("auth.login", {{"username", "director"}, {"password", kLeadPass}})["token"];
  {
    std::filesystem::create_directories(base + "/other");
    auto other = program_on(base + "/other", port, "other");
    EXPECT_EQ(other->wait_exit(std::chrono::seconds(20)), 1) << other->output();
    EXPECT_NE(other->output().find("[crm] the bridge could not listen on " + std::to_string(port) + ": "),
              std::string::npos)
        << other->output();
  }
  {
    auto twin = program_on(dir, support::free_loopback_port(), "twin");
    EXPECT_EQ(twin->wait_exit(std::chrono::seconds(20)), 1) << twin->output();
    EXPECT_NE(twin->output().find("Orrinvale CRM could not open its workspace: error: the workspace is open in another "
                                  "Orrinvale CRM\n"),
              std::string::npos)
        << twin->output();
  }
  // Every answer still comes from the first program's workspace.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(data("auth.me", json::object(), before)["username"], "director");
}

TEST_F(BridgeFlow, AFiftyMegabyteFileIsSavedFromAPage) {
  const std::string token =
      data("auth.login", {{"username", "director"}, {"password", kLeadPass}})["token"].get<std::string>();
  // 50 MiB of "abc…ab": its base64 is "YWJj" repeated and "YWI=", about 70 MB of body.
  constexpr size_t kBytes = 50u * 1024 * 1024;
  std::string encoded;
  encoded.reserve(kBytes / 3 * 4 + 8);
  for (size_t i = 0; i < kBytes / 3; ++i) encoded += "YWJj";
  encoded += "YWI=";
  std::string body =
      R"({"op":"files.save","args":{"name":"big.bin","data_base64":")" + encoded + R"("},"token":")" + token + R"("})";
  encoded.clear();
  ASSERT_GT(body.size(), 64u * 1024 * 1024);
  client->set_read_timeout(60);
  json envelope = post_raw(*client, body);
  ASSERT_EQ(envelope["ok"], true) << envelope.dump().substr(0, 300);
  const std::string path = envelope["data"]["path"].get<std::string>();
  EXPECT_EQ(std::filesystem::file_size(path), kBytes);
  std::ifstream in(path, std::ios::binary);
  std::string head(6, '\0');
  in.read(head.data(), 6);
  EXPECT_EQ(head, "abcabc");
}

}  // namespace
}  // namespace crm
