// The answers the page is built on: a real answer of every operation, from the sample centre
// built at the fixed instant (and a device linked to the stand-in centre for what needs one),
// held in tests/answers/<op>.json (<op>@<case>.json for a second case). Each run compares the
// core's answer with the held one byte for byte (its JSON text), and the web's contract test
// checks every held answer against the type the page declares for it. A change of an answer
// fails here first; when it is meant, write the files again with
//   CRM_RECORD_ANSWERS=1 build/tests/core_tests --gtest_filter='PageAnswers.*'
// and run the web's tests (npm test -w web), which then say which declared type no longer fits.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "db/clock.h"
#include "db/config.h"
#include "lib/router.h"
#include "linked_fixture.h"

namespace crm::test {
namespace {

namespace fs = std::filesystem;

const fs::path kHeld = fs::path(CRM_SOURCE_DIR) / "tests" / "answers";

bool recording() {
  const char* v = std::getenv("CRM_RECORD_ANSWERS");
  return v && std::string(v) == "1";
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The linked fixture's stand-in, started only by the linked case; its tear-down puts the
// client's time-outs and the sync status back.
class PageAnswers : public LinkedCentre {
 protected:
  // What differs from run to run or from release to release is held as a mark: session
  // tokens, the program's version, and texts of the run (its temporary folder, the stand-in's
  // port) inside other texts.
  json steady(json value) const {
    if (value.is_object()) {
      for (auto& [key, member] : value.items()) {
        if ((key == "token" || key == "version") && member.is_string()) member = "<" + key + ">";
        else member = steady(member);
      }
    } else if (value.is_array()) {
      for (json& item : value) item = steady(item);
    } else if (value.is_string()) {
      std::string s = value.get<std::string>();
      for (const auto& [text, mark] : marks)
        for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + mark.size()))
          s.replace(at, text.size(), mark);
      value = s;
    }
    return value;
  }

  // A value the core draws at random or from the wall clock, at the members the path names
  // ("*" for every item of a list), is held as a fixed value of its own type.
  static void hold_drawn(json& value, const std::vector<std::string>& path, size_t at = 0) {
    if (at == path.size()) {
      if (value.is_number()) value = 0;
      else if (value.is_string()) value = "<drawn>";
      return;
    }
    if (path[at] == "*" && value.is_array())
      for (json& item : value) hold_drawn(item, path, at + 1);
    else if (value.is_object() && value.contains(path[at])) hold_drawn(value[path[at]], path, at + 1);
  }

  // Runs the operation, then writes or compares its held answer (or error text); a second
  // case of an operation names itself.
  json record(const std::string& op, const json& args, const std::string& token = {}, const std::string& which = {},
              const std::vector<std::vector<std::string>>& drawn = {}) {
    const std::string name = which.empty() ? op : op + "@" + which;
    EXPECT_TRUE(held.insert(name).second) << name << " is held twice";
    OpAnswer a = dispatch_op(*app, op, args, token.empty() ? std::optional<std::string>() : token);
    const json answer = a.ok ? std::move(a.data).value() : json();
    json entry = {{"op", op}, {"args", steady(args)}};
    if (a.ok) {
      entry["answer"] = steady(answer);
      for (const auto& path : drawn) hold_drawn(entry["answer"], path);
    } else {
      entry["error"] = a.error;
    }
    const fs::path file = kHeld / (name + ".json");
    if (recording()) {
      std::ofstream(file, std::ios::binary) << entry.dump(2) << "\n";
    } else if (!fs::exists(file)) {
      ADD_FAILURE() << op << " has no held answer in " << file.string() << "; write it with CRM_RECORD_ANSWERS=1";
    } else {
      const json was = json::parse(read_file(file));
      if (was.dump() != entry.dump()) {
        // What changed, as a JSON patch from the held answer to the new one (its start).
        std::string patch = json::diff(was, entry).dump();
        if (patch == "[]") patch = "the same values, written differently (a whole number became a fraction or back)";
        if (patch.size() > 1500) patch = patch.substr(0, 1500) + "...";
        ADD_FAILURE() << "The core's answer to " << name << " changed from the one held in " << file.string() << ": "
                      << patch
                      << "\nIf the change is meant, write the held answers again with CRM_RECORD_ANSWERS=1 "
                         "build/tests/core_tests --gtest_filter='PageAnswers.*' and run the web's contract test "
                         "(npm test -w web).";
      }
    }
    return answer;
  }

  std::string sign_in(const std::string& username) {
    return call("auth.login", {{"username", username}, {"password", sample_password()}})["token"].get<std::string>();
  }

  std::set<std::string> held;
  std::vector<std::pair<std::string, std::string>> marks;
};

TEST_F(PageAnswers, TheSampleCentreAnswersAsHeld) {
  marks = {{dir, "<workspace>"}};
  // A new device, then the sample centre.
  record("workspace.start_sample", json::object());
  record("workspace.status", {{"lang", "en"}});
  record("auth.accounts", json::object());
  const std::string lola =
      record("auth.login", {{"username", "lola"}, {"password", sample_password()}})["token"].get<std::string>();
  const std::string shahlo = sign_in("shahlo");
  record("auth.me", json::object(), shahlo);

  // The desk's lists and cards.
  record("users.list", json::object(), lola);
  record("catalog.get", json::object(), lola);
  record("settings.get", json::object(), lola);
  const json page = record("leads.list", {{"limit", 12}, {"sort", "-updated_at"}}, lola);
  const int64_t lead = page["items"][0]["id"];
  const std::string phone = page["items"][0]["phone"];
  // A family the desk has called, written to and planned a follow-up for.
  const int64_t known =
      query_int(db(),
                "SELECT l.id FROM leads l WHERE EXISTS (SELECT 1 FROM calls c WHERE c.lead_id = l.id) AND "
                "EXISTS (SELECT 1 FROM messages m WHERE m.lead_id = l.id AND m.direction = 'in') AND "
                "EXISTS (SELECT 1 FROM tasks t WHERE t.lead_id = l.id) ORDER BY l.id LIMIT 1");
  const json card = record("leads.get", {{"id", known}}, shahlo);
  record("leads.tags", json::object(), shahlo);
  record("leads.duplicates", {{"phone", phone}}, shahlo);
  record("activities.recent", {{"limit", 8}}, lola);
  record("tasks.list", {{"scope", "open"}, {"assignee_id", 2}}, shahlo);
  record("calls.queue", {{"user_id", 2}}, shahlo);
  const json calls = record("calls.list", {{"limit", 6}}, lola);
  record("calls.get", {{"id", calls[0]["id"]}}, lola);
  record("recordings.list", json::object(), lola);
  const json scripts = record("scripts.list", json::object(), shahlo);
  record("scripts.get", {{"id", scripts[0]["id"]}}, shahlo);
  const json templates = record("templates.list", json::object(), shahlo);
  record("templates.render", {{"lead_id", lead}, {"template_id", templates[0]["id"]}}, shahlo);
  record("messages.conversations", {{"q", card["lead"]["full_name"]}}, shahlo);
  record("messages.thread", {{"lead_id", known}}, shahlo);
  record("messages.outbox", {{"limit", 8}}, lola);
  record("messages.stats", {{"days", 30}}, lola);
  const json automations = record("automations.list", json::object(), lola);
  record("automations.runs", {{"limit", 8}}, lola);
  const json campaigns = record("campaigns.list", json::object(), lola);
  record("campaigns.get", {{"id", campaigns[0]["id"]}}, lola);
  record("campaigns.preview", {{"segment", {{"stage_keys", {"new", "contacted"}}}}, {"channel", "sms"}}, lola);
  record("notices.list", json::object(), shahlo);
  record("reports.overview", {{"days", 30}, {"owner_id", nullptr}}, lola);
  record("reports.today", json::object(), shahlo);

  // The assistant.
  record("ai.status", json::object(), shahlo);
  record("ai.lead", {{"lead_id", lead}}, shahlo);
  record("ai.draft", {{"lead_id", lead}, {"channel", "sms"}, {"intent", "follow_up"}}, shahlo);
  record("ai.team", {{"days", 30}}, lola);
  record("ai.agent", {{"user_id", 2}, {"days", 30}}, lola);
  record("ai.insights", json::object(), lola);
  const json asked =
      record("ai.ask", {{"text", "Who should I call first today?"}, {"conversation_id", nullptr}}, shahlo);
  record("ai.conversations", json::object(), shahlo);
  record("ai.conversation", {{"id", asked["conversation"]["id"]}}, shahlo);
  record("ai.delete_conversation", {{"id", asked["conversation"]["id"]}}, shahlo);

  // A lead's life: created, changed, moved, tagged, noted, followed up, called, written to.
  const json created = record("leads.create",
                              {{"lead",
                                {{"full_name", "Zarina Tursunova"},
                                 {"phone", "+998901112233"},
                                 {"student_name", "Amir"},
                                 {"student_age", 11},
                                 {"course_id", 1},
                                 {"source_id", 1}}}},
                              shahlo);
  const int64_t fresh = created["lead"]["id"];
  record("leads.update", {{"id", fresh}, {"patch", {{"school", "School 110"}, {"tags", {"evening"}}}}}, shahlo);
  record("leads.move", {{"id", fresh}, {"stage_key", "contacted"}, {"lost_reason", nullptr}}, shahlo);
  record("leads.assign", {{"ids", {fresh}}, {"owner_id", 2}}, lola);
  record("leads.bulk_move", {{"ids", {fresh}}, {"stage_key", "qualified"}}, lola);
  record("leads.bulk_tag", {{"ids", {fresh}}, {"tag", "spring"}}, lola);
  record("leads.note", {{"id", fresh}, {"body", "Prefers calls after six."}}, shahlo);
  record("leads.import", {{"rows", {{{"full_name", "From the sheet"}, {"phone", "+998935550022"}}}}}, shahlo);
  const int64_t imported = query_int(db(), "SELECT MAX(id) FROM leads");
  record("leads.delete", {{"ids", {imported}}}, lola);
  const json task = record(
      "tasks.create",
      {{"task", {{"title", "Call about the trial"}, {"lead_id", fresh}, {"due_at", "2026-12-09T06:00:00Z"}}}}, shahlo);
  record("tasks.update", {{"id", task["id"]}, {"patch", {{"note", "Ask about Saturday."}}}}, shahlo);
  record("tasks.complete", {{"id", task["id"]}, {"done", true}}, shahlo);
  record("tasks.delete", {{"id", task["id"]}}, shahlo);

  const json script = record("scripts.for_lead", {{"lead_id", fresh}, {"script_id", nullptr}}, shahlo);
  const json started = record("calls.start", {{"lead_id", fresh}, {"script_id", script["id"]}}, shahlo);
  // The sample family answers after a pause drawn at random: every later line's second follows it.
  record("calls.say", {{"id", started["id"]}, {"step_id", script["steps"][0]["id"]}}, shahlo, {},
         {{"client_line", "at"}});
  record("calls.objection", {{"id", started["id"]}, {"objection_id", script["objections"][0]["id"]}}, shahlo, {},
         {{"client_line", "at"}});
  const json finished = record("calls.finish",
                               {{"id", started["id"]},
                                {"outcome", "trial_booked"},
                                {"notes", "Trial on Saturday."},
                                {"callback_at", nullptr},
                                {"stage_key", "trial"},
                                {"duration_sec", 184}},
                               shahlo, {}, {{"transcript", "*", "at"}});
  EXPECT_EQ(finished["outcome"], "trial_booked");
  const json again = call("calls.start", {{"lead_id", fresh}, {"script_id", nullptr}}, shahlo);
  record("calls.cancel", {{"id", again["id"]}}, shahlo);
  record("messages.send", {{"lead_id", fresh}, {"channel", "sms"}, {"body", "See you on Saturday at ten."}}, shahlo);

  // The library, the engine and the campaigns, by leadership.
  json step = scripts[0]["steps"][0];
  record(
      "scripts.save",
      {{"script",
        {{"name", "Short first call"}, {"purpose", "first_call"}, {"steps", {step}}, {"objections", json::array()}}}},
      lola);
  const int64_t saved_script = query_int(db(), "SELECT MAX(id) FROM scripts");
  record("scripts.delete", {{"id", saved_script}}, lola);
  const json tpl = record(
      "templates.save",
      {{"template",
        {{"name", "Trial reminder"}, {"channel", "sms"}, {"category", "reminder"}, {"body", "Hello {{first_name}}"}}}},
      lola);
  record("templates.delete", {{"id", tpl["id"]}}, lola);
  const json automation = record("automations.save",
                                 {{"automation",
                                   {{"name", "Welcome the new"},
                                    {"enabled", false},
                                    {"trigger", {{"type", "lead_created"}}},
                                    {"actions", {{{"type", "add_tag"}, {"tag", "welcomed"}}}}}}},
                                 lola);
  record("automations.toggle", {{"id", automation["id"]}, {"enabled", true}}, lola);
  record("automations.test", {{"id", automation["id"]}, {"lead_id", fresh}}, lola);
  record("automations.delete", {{"id", automations.back()["id"]}}, lola);
  const json campaign = record("campaigns.save",
                               {{"campaign",
                                 {{"name", "Spring open day"},
                                  {"channel", "sms"},
                                  {"body", "Open day on Sunday."},
                                  {"segment", {{"stage_keys", {"qualified"}}}},
                                  {"status", "draft"}}}},
                               lola);
  record("campaigns.send", {{"id", campaign["id"]}}, lola);
  record("campaigns.cancel", {{"id", campaign["id"]}}, lola);
  record("campaigns.delete", {{"id", campaign["id"]}}, lola);

  // The catalogue, the team and the settings.
  const json stage = record("catalog.save_stage", {{"stage", {{"name", "Waiting list"}, {"kind", "open"}}}}, lola);
  const json catalog = call("catalog.get", json::object(), lola);
  json order = json::array();
  for (const json& s : catalog["stages"]) order.push_back(s["id"]);
  record("catalog.reorder_stages", {{"ids", order}}, lola);
  record("catalog.save_source", {{"source", {{"name", "School fair"}, {"kind", "offline"}}}}, lola);
  record("catalog.save_course", {{"course", {{"name", "Chess club"}, {"price", 300000}}}}, lola);
  record("catalog.delete", {{"table", "stages"}, {"id", stage["id"]}}, lola);
  const json user = record(
      "users.save",
      {{"user",
        {{"username", "nodira"}, {"full_name", "Nodira Azimova"}, {"role", "agent"}, {"password", "Fresh-pass-2026"}}}},
      lola);
  const std::string nodira =
      call("auth.login", {{"username", "nodira"}, {"password", "Fresh-pass-2026"}})["token"].get<std::string>();
  record("auth.change_password", {{"current", "Fresh-pass-2026"}, {"next", "Another-pass-2026"}}, nodira);
  record("auth.logout", json::object(), nodira);
  record("users.delete", {{"id", user["id"]}}, lola);
  record("settings.set", {{"patch", {{"first_response_minutes", 20}}}}, lola);
  setenv("ORRINVALE_CRM_DOWNLOADS", (dir + "/Downloads").c_str(), 1);
  record("files.save", {{"name", "leads.csv"}, {"data_base64", "bmFtZQo="}}, lola);
  unsetenv("ORRINVALE_CRM_DOWNLOADS");
  record("notices.read", {{"id", nullptr}}, shahlo);
  record("events.since", {{"seq", query_int(db(), "SELECT MAX(seq) FROM events") - 4}}, shahlo);
  // The family that replies is drawn at random.
  record("demo.pulse", {{"kind", "reply"}}, lola, {}, {{"lead_id"}, {"title"}});

  // The centre's operations on a device that is not linked.
  record("centre.status", json::object(), lola);
  record("centre.connect", {{"url", "kelvara.uz"}, {"username", "lola"}, {"password", "x"}}, lola);
  record("centre.import_leads", json::object(), lola);
  record("workspace.sync_now", json::object(), lola);
  record("demo.reset", json::object(), lola);
  // Unlinking empties the device: the sample is started again for the second one.
  record("centre.disconnect", json::object(), sign_in("lola"));
  call("workspace.start_sample", json::object());
  record("workspace.unlink", json::object(), sign_in("lola"));
}

// A device linked to the stand-in centre: linking, its status, and the recordings of a call.
TEST_F(PageAnswers, ALinkedDeviceAnswersAsHeld) {
  using namespace std::chrono_literals;
  using standin::Reply;
  reset_sync_status();
  set_centre_client_timeouts(2000ms, 4000ms);
  centre = std::make_unique<standin::Centre>();
  centre->serve_empty_feeds();
  centre->on("POST", "/api/v1/auth/role-login/",
             Reply::data({{"access", "k-malika-1"}, {"role", "staff"}, {"must_change_password", false}}));
  centre->on("GET", "/api/v1/desk/session/",
             Reply::data({{"user",
                           {{"principal_kind", "staff"},
                            {"principal_id", 7},
                            {"username", "malika"},
                            {"full_name", "Malika Karimova"},
                            {"role", "admin"},
                            {"branch_ids", json::array({4})}}},
                          {"centre", {{"slug", "kelvara"}, {"name", "Kelvara Academy"}, {"timezone", "Asia/Tashkent"}}},
                          {"features", {{"ai", true}, {"sms", true}, {"recordings", true}}}}));
  centre->on("GET", "/api/v1/users/me/",
             Reply::data({{"id", 7},
                          {"username", "malika"},
                          {"messaging_user_id", 501},
                          {"role_memberships", json::array({{{"branch", 4}, {"branch_name", "North branch"}}})}}));
  marks = {{dir, "<workspace>"}, {":" + std::to_string(centre->port()), ":<port>"}};

  const std::string malika = record("workspace.link_centre", {{"url", "127.0.0.1:" + std::to_string(centre->port())},
                                                              {"username", "malika"},
                                                              {"password", "Secret-pass-1"}})["token"];
  record("workspace.status", {{"lang", "en"}}, {}, "centre");
  record("centre.status", json::object(), malika, "centre");
  execute_sql(db(), "INSERT INTO calls (id, lead_id, user_id, started_at) VALUES (5, 1, 1, '2026-12-08T10:00:00Z')");
  const std::string folder = dir + "/recordings";
  fs::create_directories(folder);
  std::ofstream(folder + "/call-5.m4a") << "audio";
  record("recordings.upload", {{"call_id", 5}, {"path", folder + "/call-5.m4a"}, {"duration_sec", 95}}, malika);
  record("recordings.upload_data",
         {{"call_id", 5},
          {"name", "call.webm"},
          {"mime", "audio/webm"},
          {"data_base64", "GkXfow=="},
          {"duration_sec", 95}},
         malika);
  // The file's name carries the wall clock's milliseconds.
  record("recordings.list", {{"call_id", 5}}, malika, "centre", {{"*", "local_path"}});
}

// Every operation the router answers has an answer held, and nothing else is held.
TEST_F(PageAnswers, EveryOperationHasAHeldAnswer) {
  std::set<std::string> ops, files;
  for (const auto& [name, entry] : operations())
    if (!name.ends_with(".*")) ops.insert(name);
  for (const auto& f : fs::directory_iterator(kHeld)) {
    const std::string stem = f.path().stem().string();
    if (f.path().extension() == ".json") files.insert(stem.substr(0, stem.find('@')));
  }
  for (const std::string& op : ops) EXPECT_TRUE(files.count(op)) << op << " has no held answer";
  for (const std::string& file : files) EXPECT_TRUE(ops.count(file)) << file << " is held, and no layer answers it";
}

}  // namespace
}  // namespace crm::test
