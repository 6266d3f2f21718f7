// Message drafts written on this computer: ai.draft, the wording counter, the bank and the layouts.
#include <gtest/gtest.h>

#include "db/lead_view.h"
#include "db/settings.h"
#include "db/text.h"
#include "desk_fixture.h"
#include "mentra/drafts/drafts.h"

namespace crm {
namespace {

class Draft : public test::Desk {
 protected:
  void SetUp() override {
    test::Desk::SetUp();
    lead = raw_lead({{"full_name", "Rustam Nabiyev"},
                     {"student_name", "Ali Nabiyev"},
                     {"course_id", course_id},
                     {"value", 123},
                     {"phone", "+998901234567"},
                     {"consent_sms", 1}});
  }
  json draft(json args, const std::string& token = "") {
    args["lead_id"] = lead;
    return call("ai.draft", args, token.empty() ? agent : token);
  }
  json turn() { return get_setting(db(), "mentra_draft_turn").value_or(json()); }
  std::string ask(const std::string& text) {
    return call("ai.ask", {{"text", text}}, agent)["reply"]["content"].get<std::string>();
  }

  int64_t lead = 0;
};

TEST_F(Draft, FourDraftsOfOneIntentCycleThroughThreeWordings) {
  const char* subjects[] = {"A free trial lesson for Ali", "Come and try IELTS preparation",
                            "Two trial slots this week", "A free trial lesson for Ali"};
  for (const char* subject : subjects) {
    const json d = draft({{"intent", "trial_invite"}});
    EXPECT_EQ(d["subject"], subject);
    EXPECT_EQ(d["source"], "local");
  }
  EXPECT_EQ(turn(), 4);
  // The app layout: the greeting and sentences 1, 2 and 4 of wording 1.
  put_setting(db(), "mentra_draft_turn", 1);
  EXPECT_EQ(draft({{"intent", "trial_invite"}})["body"],
            "Hello, Rustam. The best way to choose a course is to try it. Kelvara Academy offers Ali one free lesson "
            "of IELTS preparation, with a level check at the end. Tell me the day and I will keep the seat.");
}

TEST_F(Draft, TheCounterWrapsAndARefusedDraftLeavesIt) {
  put_setting(db(), "mentra_draft_turn", 2999);
  EXPECT_EQ(draft({{"intent", "payment"}})["subject"], "One step left");  // wording 2999 % 3 = 2
  EXPECT_EQ(turn(), 0);

  const struct {
    json args;
    const char* error;
  } refused[] = {
      {{{"channel", "SMS"}}, "invalid: A message goes by the Orrinvale app, SMS or e-mail."},
      {{{"channel", "fax"}}, "invalid: A message goes by the Orrinvale app, SMS or e-mail."},
      {{{"lead_id", "1"}}, "invalid: `lead_id` is required."},
      {{{"lead_id", 9999}}, "not_found: That record no longer exists."},
  };
  for (const auto& r : refused) {
    json args = r.args;
    if (!args.contains("lead_id")) args["lead_id"] = lead;
    EXPECT_EQ(call_error("ai.draft", args, agent), r.error) << args.dump();
  }
  EXPECT_EQ(call_error("ai.draft", {{"lead_id", lead}}), "unauthorized: Sign in to continue.");
  EXPECT_EQ(turn(), 0);

  // Anything but a whole number counts as 0.
  for (const json& stored : {json("7"), json(2.0), json::object()}) {
    put_setting(db(), "mentra_draft_turn", stored);
    EXPECT_EQ(draft(json::object())["subject"], "Any questions about IELTS preparation?");
    EXPECT_EQ(turn(), 1);
  }
  // Blanks around a channel are trimmed; an empty one drafts for the app.
  EXPECT_TRUE(draft({{"channel", " sms "}})["subject"].is_null());
  EXPECT_TRUE(draft({{"channel", ""}})["subject"].is_string());
}

TEST_F(Draft, AnSmsHasNoSubjectFitsAndEndsWithTheCentre) {
  const json d = draft({{"channel", "sms"}, {"intent", "welcome"}});
  EXPECT_TRUE(d["subject"].is_null());
  const std::string body = d["body"];
  EXPECT_LE(char_count(body), 300u);
  // All four sentences fit, signed by the signed-in person (the lead has no owner).
  EXPECT_EQ(body,
            "Hello, Rustam. Thank you for your interest in IELTS preparation at Kelvara Academy. I am aziz, and I will "
            "help you find the right group for Ali. A month is 900 000 so'm, and the first trial lesson is free. "
            "Which day suits you for the trial lesson? aziz, Kelvara Academy");

  // A long course name: sentences go from the middle, the signature stays.
  const int64_t long_course = insert_row(db(), "courses", {{"name", std::string(90, 'x')}, {"price", 1}});
  execute_sql(db(), "UPDATE leads SET course_id = ?1 WHERE id = ?2", {long_course, lead});
  for (const char* tone : {"warm", "formal", "short"}) {
    put_setting(db(), "mentra_draft_turn", 0);
    const std::string sms = draft({{"channel", "sms"}, {"intent", "welcome"}, {"tone", tone}})["body"];
    EXPECT_LE(char_count(sms), 300u) << tone;
    EXPECT_TRUE(sms.ends_with(" aziz, Kelvara Academy")) << sms;
    EXPECT_NE(sms.find("Which day suits you"), std::string::npos) << sms;
  }
  // Nothing fits at all: the whole text is cut.
  put_setting(db(), "centre_name", std::string(400, 'c'));
  const std::string cut = draft({{"channel", "sms"}})["body"];
  EXPECT_EQ(char_count(cut), 300u);
  EXPECT_TRUE(cut.ends_with("\u2026"));
}

TEST_F(Draft, FactsComeFromTheLeadTheCourseAndTheSettings) {
  execute_sql(db(), "UPDATE users SET full_name = 'Aziz Rahimov' WHERE id = ?1", {agent_id});
  json view = lead_by_id(db(), lead);
  DraftFacts f = draft_facts(db(), view, true, agent_id);
  EXPECT_EQ(f.contact_first_name, "Rustam");
  EXPECT_EQ(f.learner_possessive, "Ali's");
  EXPECT_EQ(f.monthly_fee, "900 000 so'm");  // the course's price, not the lead's value
  EXPECT_EQ(f.sender_first_name, "Aziz");
  EXPECT_EQ(f.branch, "Ruvorizod branch");

  // No course: the lead's value; no student: "you"; no owner and no user: the team.
  execute_sql(db(), "UPDATE leads SET course_id = NULL, student_name = NULL WHERE id = ?1", {lead});
  view = lead_by_id(db(), lead);
  view.erase("full_name");
  f = draft_facts(db(), view, false, 0);
  EXPECT_EQ(f.monthly_fee, "123 so'm");
  EXPECT_EQ(f.course, "our courses");
  EXPECT_EQ((std::vector<std::string>{f.learner, f.learner_possessive, f.for_learner}),
            (std::vector<std::string>{"you", "your", "for you"}));
  EXPECT_EQ(f.sender_first_name, "The admissions team");
  EXPECT_EQ(draft_phrases(f, "follow_up", 2).subject, "Your place in our courses");
  EXPECT_EQ(render_draft(f, "app", "follow_up", "warm", 0).body.rfind("Hello, . ", 0), 0u);
}

TEST_F(Draft, AReplyAnswersWhatTheFamilyLastWrote) {
  const struct {
    const char* message;
    const char* subject;
  } cases[] = {
      {"Сколько стоит урок в субботу? How much?", "About the price"},
      {"Monday works for us", "Lesson times"},  // "day" before "works"
      {"Good, we will come", "Confirmed"},
      {"Салом", "Thank you for your message"},
      {"", "Thank you for your message"},
  };
  DraftFacts f = draft_facts(db(), lead_by_id(db(), lead), false, 0);
  for (const auto& c : cases) {
    f.last_inbound = lower_text(c.message);
    const PhraseSet p = draft_phrases(f, "reply", 1);
    EXPECT_EQ(p.subject, c.subject) << c.message;
    // Only "Confirmed" goes without the closing question.
    EXPECT_EQ(p.sentences.back() == "Shall I call you today or tomorrow?", std::string(c.subject) != "Confirmed");
  }
  // The newest inbound message is the one read, lower-cased.
  for (const char* body : {"PRICE?", "WHEN?"})
    insert_row(db(), "messages",
               {{"lead_id", lead}, {"channel", "sms"}, {"direction", "in"}, {"body", body}, {"created_at", now_iso()}});
  EXPECT_EQ(draft_facts(db(), lead_by_id(db(), lead), false, 0).last_inbound, "when?");
}

TEST_F(Draft, EmailAndAppLayouts) {
  DraftFacts f = draft_facts(db(), lead_by_id(db(), lead), false, 0);
  const RenderedDraft formal = render_draft(f, "email", "win_back", "formal", 0);
  EXPECT_EQ(formal.subject, "A new group is starting | Kelvara Academy");
  EXPECT_EQ(formal.body,
            "Dear Rustam,\n\nSome time ago you asked Kelvara Academy about IELTS preparation. A new group starts soon, "
            "with evening and weekend times.\n\nThe trial lesson is still free. If the timing is better now, shall I "
            "book it for Ali?\n\nKind regards,\nThe admissions team\nKelvara Academy");
  EXPECT_EQ(render_draft(f, "email", "win_back", "short", 0).body,
            "Hello Rustam,\n\nSome time ago you asked Kelvara Academy about IELTS preparation.\n\nIf the timing is "
            "better now, shall I book it for Ali?\n\nThank you,\nThe admissions team\nKelvara Academy");
  EXPECT_EQ(render_draft(f, "app", "win_back", "short", 0).body,
            "Rustam, hello. Some time ago you asked Kelvara Academy about IELTS preparation. If the timing is better "
            "now, shall I book it for Ali?");
  // An app subject is cut to 48 characters; an e-mail subject never is.
  f.course = std::string(60, 'x');
  EXPECT_EQ(char_count(*render_draft(f, "app", "payment", "warm", 0).subject), 48u);
  EXPECT_EQ(render_draft(f, "email", "payment", "warm", 0).subject, "Payment for " + f.course);
}

TEST_F(Draft, TheAnalystDraftsForANamedLeadOrATemplate) {
  put_setting(db(), "mentra_draft_turn", 0);
  // All four sentences would make 314 characters: the third gives way.
  const std::string named = ask("Write an SMS to Rustam Nabiyev about the trial");
  EXPECT_EQ(named,
            "## A message for Rustam Nabiyev\n\n> Hello, Rustam. We would like to invite Ali to a free trial lesson of "
            "IELTS preparation. It takes 45 minutes: a real lesson with the teacher and a short level check at the "
            "end. Which suits you better: a weekday at 18:00 or Saturday at 11:00? aziz, Kelvara Academy\n\nWritten "
            "for SMS. Open [Rustam Nabiyev](/leads?lead=" +
                std::to_string(lead) + ") to send it, or ask again for another wording.");
  EXPECT_EQ(turn(), 1);

  const std::string tmpl = ask("Draft a reply");
  EXPECT_TRUE(tmpl.starts_with("## A message to adapt\n\n**Thank you for your message**\n\n> Hello, {{name}}. "))
      << tmpl;
  EXPECT_NE(tmpl.find("Written for the Orrinvale app, with the placeholders"), std::string::npos);
  EXPECT_EQ(turn(), 2);

  // One Rustam among the agent's leads is named by that piece alone; two are not.
  EXPECT_TRUE(ask("Write to Rustam").starts_with("## A message for Rustam Nabiyev"));
  raw_lead({{"full_name", "Rustam Aliyev"}});
  EXPECT_TRUE(ask("Write to Rustam").starts_with("## A message to adapt"));
  // Another agent's lead is outside the scope.
  execute_sql(db(), "UPDATE leads SET owner_id = ?1 WHERE full_name = 'Rustam Aliyev'", {admin_id});
  EXPECT_TRUE(ask("Write an e-mail to Rustam").starts_with("## A message for Rustam Nabiyev\n\n**"));
}

}  // namespace
}  // namespace crm
