// Message templates and call scripts: saving, listing, rendering for a lead, the script
// figures and the choice of a script for a lead, through the real router.
#include <gtest/gtest.h>

#include "db/settings.h"
#include "desk_fixture.h"

namespace crm {
namespace {

// Each test starts with one lead on a known course. Templates are saved as the agent and scripts
// as the admin, since the router refuses an agent who saves a script.
class Library : public test::Desk {
 protected:
  // The base set-up must run first, because the lead refers to a course that the desk provides.
  // The two names differ on purpose: the rendering tests expect "Gulnora" for {{name}} and "Jasur"
  // for {{student}}.
  void SetUp() override {
    Desk::SetUp();
    lead_id = raw_lead({{"full_name", "Gulnora Tosheva"}, {"student_name", "Jasur Toshev"}, {"course_id", course_id}});
  }
  json save_template(const json& t) { return call("templates.save", {{"template", t}}, agent); }
  std::string save_template_error(const json& t) { return call_error("templates.save", {{"template", t}}, agent); }
  json save_script(const json& s) { return call("scripts.save", {{"script", s}}, admin); }
  // Writes the call straight into the table, past the router, so a test can give it whichever
  // outcome it needs. A null outcome stands for a call that is still open.
  int64_t add_call(int64_t script, const json& outcome) {
    return insert_row(db(), "calls",
                      {{"lead_id", lead_id},
                       {"user_id", agent_id},
                       {"started_at", now_iso()},
                       {"script_id", script},
                       {"outcome", outcome}});
  }
  // Keeps the order of the rows, so comparing the result with a list of ids checks the sorting as
  // well as the contents.
  std::vector<json> ids_of(const json& rows) {
    std::vector<json> out;
    for (const json& r : rows) out.push_back(r["id"]);
    return out;
  }

  int64_t lead_id = 0;
};

// The templates are saved as e-mail, SMS, app, SMS, so the expected order matches neither the
// order of saving nor the alphabet: app comes first, then SMS, then e-mail. The two SMS templates
// show that the lower id goes first within a channel.
TEST_F(Library, TemplatesAreListedByChannelThenId) {
  const json e = save_template({{"name", "Mail"}, {"channel", "email"}, {"body", "b"}})["id"];
  const json s = save_template({{"name", "Text"}, {"channel", "sms"}, {"body", "b"}})["id"];
  const json a = save_template({{"name", "App"}, {"channel", "app"}, {"body", "b"}})["id"];
  const json s2 = save_template({{"name", "Text 2"}, {"channel", "sms"}, {"body", "b"}})["id"];
  EXPECT_EQ(ids_of(call("templates.list", json::object(), agent)), std::vector<json>({a, s, s2, e}));
  // A channel of spaces counts as no filter and returns the full list.
  EXPECT_EQ(ids_of(call("templates.list", {{"channel", "  "}}, agent)), std::vector<json>({a, s, s2, e}));
  EXPECT_EQ(ids_of(call("templates.list", {{"channel", "sms"}}, agent)), std::vector<json>({s, s2}));
}

TEST_F(Library, SavingATemplateChecksChannelNameAndText) {
  // A new template ignores what the caller may not set: the usage count of 40 is stored as 0, and
  // an id that is not a number does not stop a new row from being made. A subject of spaces
  // becomes null.
  json t = save_template({{"name", "Welcome"},
                          {"channel", "app"},
                          {"body", "Hello {{name}}"},
                          {"subject", "   "},
                          {"usage_count", 40},
                          {"id", "x"}});
  EXPECT_EQ(t["subject"], nullptr);
  EXPECT_EQ(t["category"], "other");
  EXPECT_EQ(t["language"], "en");
  EXPECT_EQ(t["usage_count"], 0);
  EXPECT_EQ(t["updated_at"], "2026-12-08T11:53:00Z");
  // The order of the checks shows in the messages. The first case has neither name nor text, yet
  // the answer is about the channel, so an unknown channel is reported before missing fields.
  // Channel keys are case-sensitive, and a channel left out altogether falls under the message for
  // missing fields.
  struct Case {
    json t;
    const char* error;
  } cases[] = {
      {{{"channel", "fax"}}, "invalid: A template is for the Orrinvale app, SMS or e-mail."},
      {{{"channel", "SMS"}, {"name", "n"}, {"body", "b"}},
       "invalid: A template is for the Orrinvale app, SMS or e-mail."},
      {{{"name", "n"}, {"body", "b"}}, "invalid: A template needs a name, a channel and a text."},
      {{{"name", " "}, {"body", "b"}, {"channel", "sms"}}, "invalid: A template needs a name, a channel and a text."},
      {{{"name", "n"}, {"channel", "sms"}}, "invalid: A template needs a name, a channel and a text."},
      {{{"name", "n"}, {"channel", "sms"}, {"body", 5}}, "invalid: `body` must be a text."},
      {{{"id", 4040}, {"name", "n"}}, "not_found: That record no longer exists."},
  };
  for (const Case& c : cases) EXPECT_EQ(save_template_error(c.t), c.error) << c.t.dump();
  // A request without a template object is answered as if the template were empty.
  EXPECT_EQ(call_error("templates.save", json::object(), agent),
            "invalid: A template needs a name, a channel and a text.");

  // An update may change a single field, even to a blank body.
  json u = save_template({{"id", t["id"]}, {"body", ""}, {"subject", "Hi"}});
  EXPECT_EQ(u["name"], "Welcome");
  EXPECT_EQ(u["body"], "");
  EXPECT_EQ(u["subject"], "Hi");
  // The refused saves above left no row behind, and the update changed the existing row instead of
  // adding one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM templates"), 1);
}

TEST_F(Library, AnyoneDeletesTemplatesOnlyLeadershipDeletesScripts) {
  const json id = save_template({{"name", "n"}, {"channel", "sms"}, {"body", "b"}})["id"];
  EXPECT_EQ(call("templates.delete", {{"id", id}}, agent), nullptr);
  // Deleting an id that is already gone succeeds quietly, so a repeated request does no harm.
  EXPECT_EQ(call("templates.delete", {{"id", id}}, agent), nullptr);
  // The id must be a number; the text "1" is treated as if no id had been sent.
  EXPECT_EQ(call_error("templates.delete", {{"id", "1"}}, agent), "invalid: `id` is required.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM templates"), 0);

  const json sid = save_script({{"name", "First call"}})["id"];
  EXPECT_EQ(call_error("scripts.delete", {{"id", sid}}, agent), "forbidden: Only the centre's leadership can do this.");
  // The role is checked before the arguments: without an id the agent is still told that the
  // action is forbidden, while the admin's identical request below gets the message about the id.
  EXPECT_EQ(call_error("scripts.delete", json::object(), agent),
            "forbidden: Only the centre's leadership can do this.");
  EXPECT_EQ(call_error("scripts.save", {{"script", {{"name", "x"}}}}, agent),
            "forbidden: Only the centre's leadership can do this.");
  EXPECT_EQ(call_error("scripts.delete", json::object(), admin), "invalid: `id` is required.");
  EXPECT_EQ(call("scripts.delete", {{"id", sid}}, admin), nullptr);
  EXPECT_EQ(call("scripts.delete", {{"id", sid}}, admin), nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM scripts"), 0);
}

TEST_F(Library, RenderFillsTheGivenTextsOrTheTemplatesForTheLead) {
  // The setting must be in place before rendering, since {{centre}} takes its value from it.
  put_setting(db(), "centre_name", "Orzu Centre");
  const json id = save_template(
      {{"name", "n"}, {"channel", "email"}, {"subject", "{{student}} at {{centre}}"}, {"body", "Dear {{name}}"}})["id"];
  // A body in the request replaces the template's body even when it is empty, but a blank subject
  // falls back to the template's subject. Placeholders may have spaces inside the braces, and a
  // price of 900000 comes out grouped as "900 000 so'm". With neither a template nor texts, the
  // body is an empty text and the subject is null.
  struct Case {
    json args;
    json expected;
  } cases[] = {
      {{{"lead_id", lead_id}, {"template_id", id}}, {{"body", "Dear Gulnora"}, {"subject", "Jasur at Orzu Centre"}}},
      {{{"lead_id", lead_id}, {"template_id", id}, {"body", ""}, {"subject", "  "}},
       {{"body", ""}, {"subject", "Jasur at Orzu Centre"}}},
      {{{"lead_id", lead_id}, {"template_id", id}, {"body", "{{ course }}: {{price}}"}, {"subject", "Own"}},
       {{"body", "IELTS preparation: 900 000 so'm"}, {"subject", "Own"}}},
      {{{"lead_id", lead_id}}, {{"body", ""}, {"subject", nullptr}}},
      {{{"lead_id", lead_id}, {"body", "{{manager}}"}}, {{"body", "aziz"}, {"subject", nullptr}}},
  };
  for (const Case& c : cases) EXPECT_EQ(call("templates.render", c.args, agent), c.expected) << c.args.dump();
  // Rendering needs a lead even when the template exists, because the placeholders are filled from
  // that lead.
  EXPECT_EQ(call_error("templates.render", {{"template_id", id}}, agent), "invalid: `lead_id` is required.");
  EXPECT_EQ(call_error("templates.render", {{"lead_id", lead_id}, {"template_id", 4040}}, agent),
            "not_found: That record no longer exists.");
  EXPECT_EQ(call_error("templates.render", {{"lead_id", 4040}, {"template_id", id}}, agent),
            "not_found: That record no longer exists.");
}

TEST_F(Library, ScriptItemsGetUniqueIds) {
  // An id that is missing, empty or already used is replaced by a letter and the item's position.
  // The second step becomes s2, the repeated "a" in third place s3, and the one without an id s4.
  // The fifth asks for " s2 ", which is trimmed and found to be taken, so it becomes s5. The null
  // entry counts as an empty step and becomes s6. Objections follow the same rule with "o", and
  // the number 7 is not accepted as an id.
  json s = save_script({{"name", "First call"},
                        {"steps", json::array({{{"id", "a"}, {"say", "Hi"}},
                                               {{"id", ""}},
                                               {{"id", "a"}},
                                               {{"title", "no id"}},
                                               {{"id", " s2 "}},
                                               nullptr})},
                        {"objections", json::array({{{"trigger", "Too expensive"}}, {{"id", 7}}})}});
  std::vector<json> step_ids, objection_ids;
  for (const json& st : s["steps"]) step_ids.push_back(st["id"]);
  for (const json& o : s["objections"]) objection_ids.push_back(o["id"]);
  EXPECT_EQ(step_ids, std::vector<json>({"a", "s2", "s3", "s4", "s5", "s6"}));
  EXPECT_EQ(objection_ids, std::vector<json>({"o1", "o2"}));
  EXPECT_EQ(s["steps"][0]["say"], "Hi");
  EXPECT_EQ(s["purpose"], "first_call");
  EXPECT_EQ(s["active"], true);
  EXPECT_EQ(s["usage_count"], 0);
  EXPECT_EQ(s["success_rate"], 0);

  const json id = s["id"];
  // These braces build an object, not an array. A value for the steps that is not a list is stored
  // as an empty list and raises no error.
  json u = save_script({{"id", id}, {"steps", {{"not", "a list"}}}});
  EXPECT_EQ(u["steps"], json::array());
  EXPECT_EQ(u["objections"].size(), 2u);  // left out: unchanged
  // An explicit null clears the objections, unlike the save before it, which did not mention them
  // and so kept both.
  u = save_script({{"id", id}, {"objections", nullptr}, {"active", false}});
  EXPECT_EQ(u["objections"], json::array());
  EXPECT_EQ(u["active"], false);
  EXPECT_EQ(save_script({{"id", id}, {"steps", "text"}})["steps"], json::array());

  EXPECT_EQ(call_error("scripts.save", {{"script", {{"name", "  "}}}}, admin), "invalid: A script needs a name.");
  EXPECT_EQ(call_error("scripts.save", json::object(), admin), "invalid: A script needs a name.");
  EXPECT_EQ(call_error("scripts.save", {{"script", {{"name", "n"}, {"active", 1}}}}, admin),
            "invalid: `active` must be true or false.");
  // A number inside the list is refused, although a null inside it was accepted above and a wrong
  // type for the whole list only empties it.
  EXPECT_EQ(call_error("scripts.save", {{"script", {{"name", "n"}, {"steps", {1}}}}}, admin),
            "invalid: Each step and each objection of a script must be an object.");
  EXPECT_EQ(call_error("scripts.save", {{"script", {{"id", 4040}, {"name", "n"}}}}, admin),
            "not_found: That record no longer exists.");
  // The refused saves added no rows, and the updates all went to the same script.
  EXPECT_EQ(count("SELECT COUNT(*) FROM scripts"), 1);
}

TEST_F(Library, ScriptFiguresCountAnsweredAndGoodCalls) {
  const int64_t a = save_script({{"name", "A"}})["id"].get<int64_t>();
  const int64_t b = save_script({{"name", "B"}})["id"].get<int64_t>();
  const int64_t c = save_script({{"name", "C"}})["id"].get<int64_t>();
  const int64_t d = save_script({{"name", "D"}, {"active", false}})["id"].get<int64_t>();
  // A: 4 answered, 1 good -> 25; two unanswered count as used only; an open call counts nowhere.
  for (const char* o : {"enrolled", "callback", "not_interested", "callback", "no_answer", "busy"}) add_call(a, o);
  add_call(a, nullptr);
  // B: 3 answered, 2 good -> 67. C: 8 answered, 1 good -> 12.5 -> 13. D: only unanswered -> 0.
  for (const char* o : {"interested", "trial_booked", "callback"}) add_call(b, o);
  add_call(c, "interested");
  for (int i = 0; i < 7; ++i) add_call(c, "not_interested");
  add_call(d, "wrong_number");
  // The rate is good calls divided by answered calls, as a whole percentage with halves rounded
  // up. For B, 2 of 3 is 66.7 and gives 67; for C, 1 of 8 is 12.5 and gives 13. A has seven calls
  // but a usage of 6, because the open one is left out. D has no answered call, so its rate is 0
  // and nothing is divided by zero.
  struct Expect {
    int64_t id, used, rate;
  } expected[] = {{a, 6, 25}, {b, 3, 67}, {c, 8, 13}, {d, 1, 0}};
  const json list = call("scripts.list", json::object(), agent);
  // This has to stop the test on failure, because reading list[3] from a shorter constant array is
  // undefined behaviour.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[3]["id"], d);  // inactive last
  for (const Expect& e : expected) {
    json s = call("scripts.get", {{"id", e.id}}, agent);
    EXPECT_EQ(s["usage_count"], e.used) << e.id;
    EXPECT_EQ(s["success_rate"], e.rate) << e.id;
  }
  EXPECT_EQ(call_error("scripts.get", json::object(), agent), "invalid: `id` is required.");
  EXPECT_EQ(call_error("scripts.get", {{"id", 4040}}, agent), "not_found: That record no longer exists.");
}

TEST_F(Library, ScriptForALeadFollowsItsStageAndFillsTheTexts) {
  // With no scripts at all there is nothing to fall back to, so the answer is a not_found with
  // advice on what to do, unlike the general message for a missing record.
  EXPECT_EQ(call_error("scripts.for_lead", {{"lead_id", lead_id}}, agent),
            "not_found: There are no call scripts yet. Write one under Templates & scripts.");
  const int64_t off = save_script({{"name", "Off"}, {"active", false}, {"purpose", "first_call"}})["id"].get<int64_t>();
  EXPECT_EQ(call("scripts.for_lead", {{"lead_id", lead_id}}, agent)["id"], off);  // the only one, though inactive
  // General is saved before First so that it has the lowest id among the active scripts. That
  // makes it the fallback in the cases below, and shows that a matching purpose outranks the lower
  // id.
  const int64_t general = save_script({{"name", "General"}, {"purpose", "inbound"}})["id"].get<int64_t>();
  const int64_t first =
      save_script(
          {{"name", "First"},
           {"purpose", "first_call"},
           {"steps", {{{"title", "Greet {{name}}"}, {"say", "I am {{manager}} from {{ centre }}"}, {"tip", nullptr}}}},
           {"objections", {{{"trigger", "{{course}} is too dear"}, {"reply", 5}}}}})["id"]
          .get<int64_t>();
  const int64_t follow = save_script({{"name", "Follow"}, {"purpose", "follow_up"}})["id"].get<int64_t>();

  json s = call("scripts.for_lead", {{"lead_id", lead_id}}, agent);
  // Off has the same purpose and a lower id, but it is inactive, so First is chosen for a lead at
  // this stage.
  EXPECT_EQ(s["id"], first);
  EXPECT_EQ(s["steps"][0]["title"], "Greet Gulnora");
  EXPECT_EQ(s["steps"][0]["say"], "I am aziz from Kelvara Academy");
  // Only texts are filled in: the null tip here and the numeric reply below come back unchanged.
  EXPECT_EQ(s["steps"][0]["tip"], nullptr);
  EXPECT_EQ(s["objections"][0]["trigger"], "IELTS preparation is too dear");
  EXPECT_EQ(s["objections"][0]["reply"], 5);
  EXPECT_EQ(call("scripts.get", {{"id", first}}, agent)["steps"][0]["title"], "Greet {{name}}");  // nothing stored

  // A null script_id means that the argument is left out of the request, so the choice rests on
  // the stage alone. The cases run in order on the same lead, each moving it to its own stage
  // first.
  struct Case {
    std::string stage;
    json script_id;
    int64_t expected;
  } cases[] = {
      {"qualified", nullptr, general},  // no trial_invite script: the first active one
      {"trial", nullptr, follow},
      {"lost", nullptr, general},      // no win_back script
      {"new", off, off},               // asked for by id, inactive or not
      {"new", 4040, first},            // a deleted script: back to the purpose
      {"enrolled", nullptr, general},  // payment: none
  };
  for (const Case& c : cases) {
    // The stage is set directly in the table, so the test depends only on the lead's current stage
    // and not on the rules for moving a lead.
    execute_sql(db(), "UPDATE leads SET stage_id = ?1 WHERE id = ?2", {stage_ids[c.stage], lead_id});
    json args = {{"lead_id", lead_id}};
    if (!c.script_id.is_null()) args["script_id"] = c.script_id;
    EXPECT_EQ(call("scripts.for_lead", args, agent)["id"], c.expected) << c.stage << " " << c.script_id;
  }
  EXPECT_EQ(call_error("scripts.for_lead", json::object(), agent), "invalid: `lead_id` is required.");
  EXPECT_EQ(call_error("scripts.for_lead", {{"lead_id", 4040}}, agent), "not_found: That record no longer exists.");
}

TEST_F(Library, AStageKeyIsTestedBeforeItsKind) {
  // Win back is saved first, so it is also the script that a plain fallback would return. Getting
  // Follow for the trial stage therefore shows that a real match by purpose was made.
  const int64_t win_back = save_script({{"name", "Win back"}, {"purpose", "win_back"}})["id"].get<int64_t>();
  const int64_t follow = save_script({{"name", "Follow"}, {"purpose", "follow_up"}})["id"].get<int64_t>();
  // Now the key and the kind of this stage point to different purposes: the key "trial" leads to
  // follow_up, the kind "lost" to win_back. The expected Follow shows that the key decides.
  execute_sql(db(), "UPDATE stages SET kind = 'lost' WHERE key = 'trial'");
  execute_sql(db(), "UPDATE leads SET stage_id = ?1 WHERE id = ?2", {stage_ids["trial"], lead_id});
  EXPECT_EQ(call("scripts.for_lead", {{"lead_id", lead_id}}, agent)["id"], follow);
  execute_sql(db(), "UPDATE leads SET stage_id = ?1 WHERE id = ?2", {stage_ids["lost"], lead_id});
  EXPECT_EQ(call("scripts.for_lead", {{"lead_id", lead_id}}, agent)["id"], win_back);
}

}  // namespace
}  // namespace crm
