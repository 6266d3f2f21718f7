// Every operation of the router's table called as an attacker or a careless user would: malformed
// and wrong-typed arguments (nulls, wrong types, huge and negative numbers, 2^63, fractions, long
// and NUL-holding texts, nested junk) as leadership, as a manager and without a session, on the
// sample centre, in a seeded order. Every answer must be the envelope (a JSON value, or a
// "code: message" text with one of the codes of the error convention), no bad input may reach an
// internal ("error: ...") text, and an answer that refuses must have written nothing.
//
// The run here is bounded; CRM_FUZZ_ROUNDS (default 3) and CRM_FUZZ_SEED (default 52) give a
// longer or another one, and CRM_FUZZ_REPORT=1 prints its counts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <random>
#include <regex>

#include "db/clock.h"
#include "db/session.h"
#include "fixture.h"
#include "lib/router.h"
#include "support/program.h"

namespace crm {
namespace {

// An unset or empty variable gives the fallback. A text without a leading number gives 0, as atoi
// reads it.
int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// What a call may carry. Names are the members the operations read; values mix the plausible
// (ids of the sample, its stage keys, channels, instants) with the hostile.
class Junk {
 public:
  // This one generator decides names, values and the order of the operations, so a seed repeats a
  // run's draws with the same standard library. An added or removed draw shifts what is drawn
  // after it.
  explicit Junk(uint64_t seed) : rng_(seed) {}

  // In about 15 of 100 draws the arguments are a bare value of some kind instead of a chosen
  // object. Otherwise 0 to 5 members are drawn; a name drawn twice overwrites its earlier value,
  // so the object can end up smaller.
  json args() {
    if (chance(0.15)) return value(1);
    json out = json::object();
    const int members = pick(6);
    for (int i = 0; i < members; ++i) out[name()] = value(1);
    return out;
  }

  // Handed out by reference, so that shuffling the operations advances the same state the
  // arguments draw from.
  std::mt19937_64& rng() { return rng_; }

 private:
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  // Gives 0 to n - 1, and n must be above 0, since it is the divisor. The remainder is taken on
  // unsigned numbers, so it cannot be negative and index before a list.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }
  // The list must not be empty. The returned reference points into it, which works here because
  // the callers' lists are static.
  template <class T>
  const T& one_of(const std::vector<T>& list) {
    return list[static_cast<size_t>(pick(static_cast<int>(list.size())))];
  }

  // About three draws in a hundred give a name that begins with a NUL byte. Its length 3 is passed
  // along because the constructor would otherwise stop at the NUL and yield an empty name.
  std::string name() {
    static const std::vector<std::string> names = {"id",
                                                   "ids",
                                                   "lead_id",
                                                   "lead",
                                                   "patch",
                                                   "rows",
                                                   "q",
                                                   "limit",
                                                   "offset",
                                                   "days",
                                                   "seq",
                                                   "stage_key",
                                                   "stage",
                                                   "source",
                                                   "course",
                                                   "user",
                                                   "task",
                                                   "template",
                                                   "script",
                                                   "campaign",
                                                   "automation",
                                                   "user_id",
                                                   "owner_id",
                                                   "assignee_id",
                                                   "call_id",
                                                   "campaign_id",
                                                   "automation_id",
                                                   "template_id",
                                                   "script_id",
                                                   "conversation_id",
                                                   "message_id",
                                                   "recording_id",
                                                   "channel",
                                                   "body",
                                                   "subject",
                                                   "text",
                                                   "title",
                                                   "name",
                                                   "full_name",
                                                   "phone",
                                                   "email",
                                                   "tag",
                                                   "tags",
                                                   "note",
                                                   "lost_reason",
                                                   "kind",
                                                   "status",
                                                   "outcome",
                                                   "duration_sec",
                                                   "transcript",
                                                   "due_at",
                                                   "created_at",
                                                   "scheduled_at",
                                                   "done",
                                                   "enabled",
                                                   "active",
                                                   "role",
                                                   "username",
                                                   "password",
                                                   "new_password",
                                                   "current_password",
                                                   "table",
                                                   "sort",
                                                   "dir",
                                                   "filter",
                                                   "segment",
                                                   "trigger",
                                                   "actions",
                                                   "steps",
                                                   "objections",
                                                   "value",
                                                   "price",
                                                   "probability",
                                                   "sla_hours",
                                                   "monthly_cost",
                                                   "duration_months",
                                                   "working_hours",
                                                   "channels",
                                                   "centre_name",
                                                   "lang",
                                                   "language",
                                                   "address",
                                                   "code",
                                                   "data",
                                                   "mime",
                                                   "path",
                                                   "file_name",
                                                   "content",
                                                   "format",
                                                   "type",
                                                   "step",
                                                   "say",
                                                   "objection",
                                                   "reply",
                                                   "mode",
                                                   "tone",
                                                   "intent",
                                                   "question",
                                                   "history",
                                                   "owner",
                                                   "stage_id",
                                                   "source_id",
                                                   "course_id",
                                                   "from",
                                                   "to",
                                                   "period",
                                                   "scope",
                                                   "view",
                                                   "page",
                                                   "token",
                                                   "key",
                                                   "position",
                                                   "color",
                                                   "category",
                                                   "description",
                                                   "purpose",
                                                   "level",
                                                   "contact_kind",
                                                   "student_name",
                                                   "student_age",
                                                   "consent_sms",
                                                   "consent_email",
                                                   "do_not_contact",
                                                   "app_installed",
                                                   "next_action_at",
                                                   "external_id",
                                                   "imported",
                                                   "priority",
                                                   "direction",
                                                   "unread",
                                                   "read",
                                                   "seen",
                                                   "x",
                                                   ""};
    return chance(0.97) ? one_of(names) : std::string("\0id", 3);
  }

  // Many of these sit at the edges of types: 2147483648 and -2147483649 lie one step outside
  // signed 32 bits, 9007199254740993 is 2^53 + 1, which a double cannot hold, and
  // 9223372036854775808 is one above the largest int64, so it is kept unsigned. 1.0 is whole in
  // value but a float in type, and 1e19 overflows int64 while still fitting uint64.
  json number() {
    static const std::vector<json> numbers = {0,
                                              1,
                                              2,
                                              3,
                                              7,
                                              40,
                                              338,
                                              100000,
                                              -1,
                                              -338,
                                              2147483648LL,
                                              -2147483649LL,
                                              9007199254740993LL,
                                              std::numeric_limits<int64_t>::max(),
                                              std::numeric_limits<int64_t>::min(),
                                              uint64_t(9223372036854775808ULL),
                                              std::numeric_limits<uint64_t>::max(),
                                              0.5,
                                              -2.5,
                                              1.0,
                                              1e19,
                                              -1e19,
                                              1e308,
                                              -1e308,
                                              4.9e-324};
    return one_of(numbers);
  }

  json text() {
    // The lambda builds the list once, on the first call; later calls copy one text out. Plausible
    // words and dates stand beside texts that carry a meaning in SQL, LIKE patterns, full-text
    // queries, templates, paths or HTML.
    static const std::vector<std::string> texts = [] {
      std::vector<std::string> t = {"",
                                    " ",
                                    "x",
                                    "1",
                                    "-1",
                                    "2.5",
                                    "null",
                                    "true",
                                    "new",
                                    "contacted",
                                    "trial",
                                    "enrolled",
                                    "lost",
                                    "open",
                                    "won",
                                    "admin",
                                    "agent",
                                    "sms",
                                    "app",
                                    "email",
                                    "parent",
                                    "student",
                                    "answered",
                                    "no_answer",
                                    "busy",
                                    "uz",
                                    "ru",
                                    "en",
                                    "asc",
                                    "desc",
                                    "stages",
                                    "sources",
                                    "courses",
                                    "leads",
                                    "+998901234567",
                                    "2026-12-08T11:53:00Z",
                                    "2026-12-08",
                                    "2026-02-30T25:61:00Z",
                                    "not a date",
                                    "'; DROP TABLE leads; --",
                                    "%",
                                    "_",
                                    "\"",
                                    "\\",
                                    "*",
                                    "{{name}}",
                                    "{{price}} {{manager}}",
                                    "../../../etc/passwd",
                                    "/tmp",
                                    "<b>x</b>",
                                    "\u0451\u0436 \U0001F642",
                                    "\t\n\r",
                                    "a\"b\"c",
                                    "NEAR(a b)",
                                    "x*",
                                    "a OR b"};
      // The explicit lengths keep the bytes from the NUL on: without them this text would be just
      // the letter a, and the next one empty.
      t.push_back(std::string("a\0b", 3));
      t.push_back(std::string("\0", 1));
      t.push_back(std::string(201, 'a'));
      t.push_back(std::string(20001, 'b'));
      std::string wide;
      // 201 Cyrillic letters of two bytes each in UTF-8 make 402 bytes, so a length counted in
      // bytes and one counted in characters differ.
      for (int i = 0; i < 201; ++i) wide += "\u0436";
      t.push_back(wide);
      // 1 << 20 is 1048576, so this text is one mebibyte long.
      t.push_back(std::string(1 << 20, 'c'));
      return t;
    }();
    return one_of(texts);
  }

  // A value `depth` levels down; arrays and objects hold more of the same, now and then deeply.
  json value(int depth) {
    // Ten equal chances: null and a boolean get one each, numbers and texts two each, arrays one
    // and objects three.
    const int kind = pick(10);
    // Deeper than level 4 objects turn into texts, which bounds the growth. Arrays may still nest
    // there, but with one chance in ten per value and at most three nested items they soon die
    // out.
    if (depth > 4 && kind >= 7) return text();
    switch (kind) {
      case 0:
        return nullptr;
      case 1:
        return chance(0.5);
      case 2:
      case 3:
        return number();
      case 4:
      case 5:
        return text();
      case 6: {
        json out = json::array();
        if (chance(0.05)) {
          // Nested as deep as a call may come (the bridge refuses deeper ones).
          json deep = 1;
          // Sixty passes wrap the number 1 in sixty arrays. json::array says outright that a
          // one-element array is meant, where plain braces could be taken as a copy.
          for (int i = 0; i < 60; ++i) deep = json::array({deep});
          return deep;
        }
        // Either 1000 items or 0 to 3. The long array holds plain numbers, because recursing for a
        // thousand items could make a single call's arguments huge; items > 10 tells the two cases
        // apart.
        const int items = chance(0.05) ? 1000 : pick(4);
        for (int i = 0; i < items; ++i) out.push_back(items > 10 ? number() : value(depth + 1));
        return out;
      }
      default: {
        json out = json::object();
        const int members = pick(5);
        for (int i = 0; i < members; ++i) out[name()] = value(depth + 1);
        return out;
      }
    }
  }

  std::mt19937_64 rng_;
};

// Holds what the run needs around the app: a network that leads nowhere, a directory for
// downloads, people with working sessions, and a second database connection that notices commits.
class OperationsFuzz : public test::Workspace {
 protected:
  void SetUp() override {
    // Whatever a call asks of the centre, nothing leaves this machine: every request goes to a
    // proxy on a loopback port where nobody listens.
    proxy_ = "http://127.0.0.1:" + std::to_string(support::free_loopback_port());
    // Set before Workspace::SetUp, so that the variables are in place for whatever it starts. The
    // last argument 1 replaces a value inherited from the environment.
    for (const char* var : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"})
      setenv(var, proxy_.c_str(), 1);
    // A no_proxy list names hosts to be reached directly, so an inherited one could let requests
    // past the dead proxy.
    for (const char* var : {"no_proxy", "NO_PROXY"}) unsetenv(var);
    Workspace::SetUp();
    // Lies beside the workspace directory, not inside it, so TearDown has to remove it separately.
    downloads_ = dir + "-downloads";
    std::filesystem::create_directories(downloads_);
    setenv("ORRINVALE_CRM_DOWNLOADS", downloads_.c_str(), 1);
    // Opened after Workspace::SetUp, as it needs the database file. It must be a connection of its
    // own: SQLite's data_version does not move for commits made on the connection that asks.
    reader_ = std::make_unique<Db>(Db::open_reader(dir + "/crm.db"));
  }
  void TearDown() override {
    // The second connection is closed before Workspace::TearDown takes the workspace down.
    reader_.reset();
    Workspace::TearDown();
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, and the result is
    // ignored, so cleaning up cannot fail the test.
    std::filesystem::remove_all(downloads_, ec);
    unsetenv("ORRINVALE_CRM_DOWNLOADS");
  }

  // The sample, whatever the calls of the round before did to the workspace.
  void sample_workspace() {
    // value_json holds JSON text, so the mode is compared with its quotes. A missing row becomes
    // an empty text, which differs too and starts the sample.
    if (query_text(db(), "SELECT value_json FROM settings WHERE key = 'workspace_mode'").value_or("") != "\"sample\"") {
      const OpAnswer started = dispatch_op(*app, "workspace.start_sample", json::object(), std::nullopt);
      ASSERT_TRUE(started.ok) << started.error;
    }
  }

  // A fresh session of a person of the role, who is as this run needs them whatever the calls did.
  std::string session_for(const std::string& username, const std::string& role) {
    // An earlier call may have removed or renamed the account, so it is looked up by name each
    // time and made again when missing.
    const std::optional<int64_t> found =
        as_whole(query_value(db(), "SELECT id FROM users WHERE username = ?1", {username}));
    int64_t id = 0;
    if (found) {
      id = *found;
      // Puts a known account back to the wanted role and makes it active, since an earlier junk
      // call may have changed either.
      execute_sql(db(), "UPDATE users SET role = ?1, active = 1 WHERE id = ?2", {role, id});
    } else {
      id = insert_row(db(), "users",
                      {{"username", username},
                       {"password_hash", ""},
                       {"full_name", username},
                       {"role", role},
                       {"created_at", now_iso()}});
    }
    const std::string token = new_uuid_v4();
    // The table gets the digest, while the caller gets the plain token to pass to dispatch_op. The
    // session is written directly, so the empty password hash above does not matter.
    insert_row(db(), "sessions", {{"token", token_digest(token)}, {"user_id", id}, {"created_at", now_iso()}});
    return token;
  }

  // What another connection sees change when this process commits.
  int64_t data_version() { return query_int(*reader_, "PRAGMA data_version"); }

  std::string proxy_, downloads_;
  std::unique_ptr<Db> reader_;
};

// The operations that rebuild or empty the whole workspace: called in one round of ten only, so
// that a bounded run spends its time on the others.
bool rebuilds(const std::string& op) {
  return op == "demo.reset" || op == "workspace.start_sample" || op == "workspace.unlink";
}

// A yes too many costs a few fresh sessions. A no too many could leave later operations refusing
// the signed-in people as unauthorized, so that their handling of the arguments was no longer
// reached.
bool ends_sessions(const std::string& op) {
  return rebuilds(op) || op.starts_with("auth.") || op.starts_with("users.");
}

// The replace handler lets invalid UTF-8 be printed where dump would otherwise throw. With
// ensure_ascii on, the text is plain ASCII and the cut at 300 cannot split a multi-byte character;
// a one-mebibyte argument prints as 300 characters and three dots.
std::string shown(const json& args) {
  std::string text = args.dump(-1, ' ', true, json::error_handler_t::replace);
  return text.size() > 300 ? text.substr(0, 300) + "..." : text;
}

// A round restores the sample, makes sessions, shuffles the operations and calls them as four
// kinds of caller, with new arguments for each call. Problems are collected, not asserted at once,
// so a single run can report many of them.
TEST_F(OperationsFuzz, EveryOperationAnswersJunkWithTheEnvelopeAndWritesNothingWhenItRefuses) {
  const int rounds = env_int("CRM_FUZZ_ROUNDS", 3);
  Junk junk(static_cast<uint64_t>(env_int("CRM_FUZZ_SEED", 52)));
  std::vector<std::string> ops;
  // An entry ending in .* is called with a made-up member in place of the star: x.* loses its last
  // character and becomes x.fuzz.
  for (const auto& [name, entry] : operations())
    ops.push_back(name.ends_with(".*") ? name.substr(0, name.size() - 1) + "fuzz" : name);
  // Three names added by hand: an unlikely one, an empty one and one with a NUL inside. Length 11
  // counts 6 bytes up to the dot, 1 for the NUL and 4 for list; without it the name would end at
  // the dot.
  ops.push_back("nothing.at_all");
  ops.push_back("");
  ops.push_back(std::string("leads.\0list", 11));

  // Matched against the whole answer: a known code, a colon, a space and a message that is not
  // empty and has no line feed. The code error is in the list so that an internal text gets its
  // own finding below instead of counting as malformed.
  static const std::regex envelope(
      "(unauthorized|forbidden|not_found|invalid|conflict|busy|offline|password_change|password_weak|error): "
      "[^\\n]+");
  std::map<std::string, int> by_code;
  std::vector<std::string> findings;
  int calls = 0;
  // Keeps the first 40 findings, drops later ones and cuts the answer to 300 bytes, so that one
  // broken operation cannot flood the output.
  auto find = [&](const std::string& what, const std::string& op, const std::string& who, const json& args,
                  const std::string& answer) {
    if (findings.size() < 40)
      findings.push_back(what + " " + op + " as " + who + " " + shown(args) + " -> " + answer.substr(0, 300));
  };

  for (int round = 0; round < rounds; ++round) {
    // Comes before the sign-in, because starting the sample can rebuild the workspace and end the
    // sessions.
    sample_workspace();
    std::vector<std::pair<std::string, std::optional<std::string>>> people;
    // Replaces the whole list, so it must not run while the loop over people is going; below it is
    // called after that loop has ended.
    auto sign_in = [&] {
      // The last two callers differ: one sends no token, the other a new one that was never
      // written to the sessions table.
      people = {{"leadership", session_for("fuzz_lead", "admin")},
                {"a manager", session_for("fuzz_agent", "agent")},
                {"no session", std::nullopt},
                {"a made-up token", new_uuid_v4()}};
    };
    sign_in();
    std::vector<std::string> order = ops;
    std::shuffle(order.begin(), order.end(), junk.rng());
    for (const std::string& op : order) {
      // Rounds 0, 10, 20 and so on let these through, so the default three rounds call them in the
      // first one. A skipped operation draws no arguments.
      if (rebuilds(op) && round % 10 != 0) continue;
      for (const auto& [who, token] : people) {
        const json args = junk.args();
        // Read right before the call, after the sessions were written, so that those writes do not
        // count as the operation's.
        const int64_t before = data_version();
        const OpAnswer answer = dispatch_op(*app, op, args, token);
        ++calls;
        if (answer.ok) {
          ++by_code["ok"];
          // The text the bridge and the window send: one JSON value.
          std::string text;
          answer.data.append_to(text);
          // With exceptions off, parse returns a discarded value for a broken text, which becomes
          // a finding instead of ending the test.
          if (json::parse(text, nullptr, false).is_discarded()) find("an answer that is no JSON:", op, who, args, text);
          continue;
        }
        // Takes what stands before the first colon. Without a colon, find returns npos and substr
        // keeps the whole text, which the envelope then rejects.
        const std::string code = answer.error.substr(0, answer.error.find(':'));
        ++by_code[code];
        if (!std::regex_match(answer.error, envelope)) find("outside the envelope:", op, who, args, answer.error);
        else if (code == "error") find("an internal text for bad input:", op, who, args, answer.error);
        // Checked apart from the text, so one refusal can yield two findings. An accepted call is
        // not compared, since it may write.
        if (data_version() != before) find("a write behind a refusal:", op, who, args, answer.error);
      }
      // These may end the people's sessions or accounts (signing out, a new password, a rebuilt
      // workspace): the next operation meets them signed in again.
      if (ends_sessions(op)) sign_in();
    }
  }
  // Accepted calls are tallied under ok beside the refusal codes, so the printed numbers add up to
  // calls.
  if (env_int("CRM_FUZZ_REPORT", 0)) {
    std::cout << "fuzz: " << calls << " calls over " << ops.size() << " operations in " << rounds << " rounds:";
    for (const auto& [code, n] : by_code) std::cout << " " << code << " " << n;
    std::cout << std::endl;
  }
  std::string all;
  for (const std::string& f : findings) all += f + "\n";
  // The list stops growing at 40, so the count printed here is never higher, however many problems
  // the run met.
  EXPECT_TRUE(findings.empty()) << findings.size() << " findings (the first 40):\n" << all;
}

}  // namespace
}  // namespace crm
