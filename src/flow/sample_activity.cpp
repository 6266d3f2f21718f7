/*
 * Plays the families of a sample workspace by writing the rows that real answers, enquiries and
 * calls would leave. Replies come by two routes: maybe_queue_reply decides by chance and leaves a
 * job for later, while demo_pulse_op checks the user and the workspace and then runs one scene at
 * once. Both routes share the unseen incoming messages in the database: simulate_reply adds one,
 * and a lead that has one gets no new reply job and is left out when pick_reply_target looks for a
 * message to answer.
 */
#include "flow/sample_activity.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/calls.h"
#include "core/hooks.h"
#include "core/leads.h"
#include "db/clock.h"
#include "db/lead_view.h"
#include "db/ops.h"
#include "db/records.h"
#include "db/settings.h"
#include "flow/flow.h"
#include "flow/jobs.h"

namespace crm {

namespace {

using Pool = std::vector<std::string>;

// Used when there is no earlier message to answer, so each line has to make sense as the start of
// a conversation.
const Pool REPLY_OPENERS = {"Hello, are there places left in the evening group?",
                            "Good afternoon. Can we come and see the centre tomorrow?",
                            "Hello. Until what time are you open today?"};
const Pool REPLY_TRIAL = {"Yes, Saturday at 11:00 works for us.", "Thank you. Could we come on Sunday instead?",
                          "We will be there. Is there anything to bring?",
                          "Good. How long does the trial lesson take?"};
const Pool REPLY_PAYMENT = {"Is there a discount for two children?", "Can we pay in two parts this month?",
                            "Thank you, I will pay tomorrow morning.", "Does the price include the books?"};
const Pool REPLY_WIN_BACK = {"We are still thinking about it. Which groups do you have now?",
                             "Maybe from next month. What is the timetable?",
                             "Thank you for writing. Is the trial lesson still free?"};
const Pool REPLY_WELCOME = {"Thank you. When does the next group start?", "Hello, which days are the lessons?",
                            "Thanks. How much is it a month?", "Good afternoon. Is there a group in the evening?"};
// The last resort of reply_pool, so these lines must fit after a message on any subject.
const Pool REPLY_GENERAL = {"Thank you, we will talk it over tonight and write back.", "Good, thank you.",
                            "Could you call me after 18:00?", "What time do the lessons finish?",
                            "Thank you, that suits us."};

// Kept in the masculine form: simulate_enquiry adds an "a" for women and girls, so Karimov becomes
// Karimova. A surname that does not take that ending would come out wrong.
const Pool SAMPLE_SURNAMES = {"Karimov", "Rahimov", "Yusupov", "Aliyev",   "Tursunov", "Saidov",   "Qodirov", "Nazarov",
                              "Umarov",  "Sobirov", "Hakimov", "Mirzayev", "Ergashev", "Xolmatov", "Rasulov", "Azimov"};
const Pool SAMPLE_MEN_NAMES = {"Akmal",   "Bobur",   "Jasur", "Sardor",  "Rustam",   "Otabek",
                               "Sherzod", "Farrukh", "Anvar", "Dilshod", "Ulug'bek", "Javlon"};
const Pool SAMPLE_WOMEN_NAMES = {"Dilnoza", "Gulnora", "Malika", "Nodira", "Feruza", "Zarina", "Shahnoza",
                                 "Mohira",  "Nilufar", "Sevara", "Umida",  "Kamola", "Barno",  "Dildora"};
// The boys' and girls' names serve both for a parent's child and for a student who enquires in
// person.
const Pool SAMPLE_BOYS_NAMES = {"Aziz",    "Timur",  "Jahongir", "Sanjar", "Islom",
                                "Shohruh", "Behruz", "Ozod",     "Amir",   "Diyor"};
const Pool SAMPLE_GIRLS_NAMES = {"Madina", "Sabina", "Laylo",   "Muslima", "Asal",
                                 "Zilola", "Robiya", "Mohinur", "Durdona", "Oysha"};
const Pool SAMPLE_DISTRICTS = {"Ruvorizod",    "Yunusobod", "Mirzo Ulug'bek", "Sergeli", "Yakkasaroy",
                               "Shayxontohur", "Olmazor",   "Mirobod",        "Uchtepa", "Yashnobod"};
// Two digits each, which together with the seven drawn digits gives nine after the +998 prefix.
const Pool OPERATOR_CODES = {"90", "91", "93", "94", "95", "97", "98", "99", "88"};

// The pool must not be empty: the last index is size - 1, which would be -1. The result refers
// into the pool, so it is valid only as long as the pool is.
const std::string& one_of(const Pool& pool) {
  return pool[static_cast<size_t>(engine_uniform(0, static_cast<int64_t>(pool.size()) - 1))];
}

// A plain, case-sensitive search for parts of words: the text must already be in lower case, and
// "fee" is also found in "feedback".
bool contains_any(const std::string& text, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (text.find(w) != std::string::npos) return true;
  return false;
}

// The pool a family answers from: the template's category first, then words of the message.
const Pool& reply_pool(const std::optional<std::string>& category, const std::string& text) {
  // A message without a template category fails each of these tests, which leaves the choice to
  // its words.
  auto is = [&](std::initializer_list<const char*> names) {
    if (!category) return false;
    for (const char* n : names)
      if (*category == n) return true;
    return false;
  };
  // The order decides when several tests fit. Category and words alternate subject by subject, so
  // a "promo" message that mentions a trial is caught by the word test below and answered from
  // REPLY_TRIAL before its category is compared with "promo".
  if (is({"trial", "reminder"})) return REPLY_TRIAL;
  if (contains_any(text, {"trial"})) return REPLY_TRIAL;
  if (is({"promo", "payment"})) return REPLY_PAYMENT;
  if (contains_any(text, {"price", "so'm", "discount", "payment", "fee"})) return REPLY_PAYMENT;
  if (is({"win_back"})) return REPLY_WIN_BACK;
  if (contains_any(text, {"miss you", "come back"})) return REPLY_WIN_BACK;
  if (is({"welcome"})) return REPLY_WELCOME;
  if (contains_any(text, {"welcome", "thank you for"})) return REPLY_WELCOME;
  return REPLY_GENERAL;
}

// Own leads first (when a manager is given), random within each group.
const char* const kManagerFirst = "CASE WHEN ?1 IS NOT NULL AND l.owner_id = ?1 THEN 0 ELSE 1 END, RANDOM()";

}  // namespace

// The sender sets the odds and the first id found wins: a campaign message that also carries a
// user_id has the campaign's 3 in 100, not the person's 1 in 3. A message with none of the three
// ids gets no reply.
void maybe_queue_reply(Db& db, const json& message, bool is_demo) {
  if (!is_demo) return;
  double chance = 0;
  if (arg_int(message, "campaign_id")) chance = 0.03;
  else if (arg_int(message, "user_id")) chance = 1.0 / 3.0;
  else if (arg_int(message, "automation_id")) chance = 1.0 / 6.0;
  else return;
  // Drawn before the database is asked, so the messages that lose the draw cost no query. Of 1000
  // campaign messages about 30 get past this line.
  if (!engine_chance(chance)) return;
  const int64_t lead = arg_int(message, "lead_id").value_or(0);
  // Counts what the lead already has open: incoming messages nobody has seen, plus reply jobs not
  // yet done. Either one stops a new job, so replies do not pile up for one lead.
  const int64_t waiting = query_int(db,
                                    "SELECT (SELECT COUNT(*) FROM messages WHERE lead_id = ?1 AND direction = 'in' AND "
                                    "seen = 0) + (SELECT COUNT(*) FROM jobs WHERE done = 0 AND kind = 'reply' AND "
                                    "json_extract(payload_json, '$.lead_id') = ?1)",
                                    {lead});
  if (waiting != 0) return;
  // The payload key lead_id is what the count above extracts from waiting jobs; renaming it in one
  // place only would let a second reply be queued.
  enqueue_job(db, "reply", engine_uniform(6, 20),
              {{"lead_id", lead}, {"channel", text_or_empty(message, "channel")}, {"message_id", id_of(message)}});
}

// Picks a phrase that suits the answered message, stores it as an incoming message, then records
// the activity and the contact, notifies people and rescores the lead. The message is inserted
// first because the activity and the events carry its id.
std::optional<std::string> simulate_reply(Db& db, int64_t lead_id, const std::string& channel_in,
                                          std::optional<int64_t> message_id, bool to_everyone) {
  const auto lead = query_optional_row(db, "SELECT id, full_name, owner_id FROM leads WHERE id = ?1", {lead_id});
  if (!lead) return std::nullopt;
  // Any other channel name, an empty one included, is treated as SMS.
  const std::string channel = channel_in == "app" || channel_in == "sms" || channel_in == "email" ? channel_in : "sms";
  // Stays empty both when no message id is given and when the id matches no row; either way the
  // family opens the conversation instead of answering.
  std::optional<json> answered;
  if (message_id)
    answered = query_optional_row(
        db, "SELECT id, user_id, subject, body, template_id, campaign_id FROM messages WHERE id = ?1", {*message_id});

  std::string phrase;
  if (!answered) {
    phrase = one_of(REPLY_OPENERS);
  } else {
    // reply_pool compares with lower-case words, so the body is lowered first.
    const std::string text = lower_text(text_or_empty(*answered, "body"));
    std::optional<std::string> category;
    if (auto template_id = arg_int(*answered, "template_id"))
      category = query_text(db, "SELECT category FROM templates WHERE id = ?1", {*template_id});
    phrase = one_of(reply_pool(category, text));
  }
  std::optional<std::string> subject;
  if (channel == "email" && answered)
    if (auto s = text_member(*answered, "subject")) subject = "Re: " + *s;

  const std::string now = now_iso();
  // The reply takes over the campaign of the message it answers, which keeps it linked to that
  // campaign; an opening message has none.
  const auto campaign_id = answered ? arg_int(*answered, "campaign_id") : std::nullopt;
  // Stored as unseen, which is what holds back further replies for this lead until the message is
  // marked seen.
  const int64_t id = insert_row(db, "messages",
                                {{"lead_id", lead_id},
                                 {"channel", channel},
                                 {"direction", "in"},
                                 {"subject", subject ? json(*subject) : json(nullptr)},
                                 {"body", phrase},
                                 {"status", "received"},
                                 {"campaign_id", opt_json(campaign_id)},
                                 {"seen", false},
                                 {"created_at", now},
                                 {"delivered_at", now}});
  const std::string name = first_word(text_or_empty(*lead, "full_name"));
  const std::string title = name + " replied";
  add_activity(db, lead_id, std::nullopt, channel, std::string("in"), title, phrase, {{"message_id", id}});
  mark_lead_contacted(db, lead_id, now);

  // The lead's owner and the person who wrote the answered message each get one event. If user 4
  // is both, the search finds 4 already in the list and only one event is sent.
  std::vector<std::optional<int64_t>> recipients;
  if (!to_everyone) {
    for (auto who : {arg_int(*lead, "owner_id"), answered ? arg_int(*answered, "user_id") : std::nullopt})
      if (who && std::find(recipients.begin(), recipients.end(), who) == recipients.end()) recipients.push_back(who);
  }
  // An entry without a user stands for an event addressed to nobody in particular. It is used when
  // everyone should hear of the reply, and also when neither an owner nor a sender is known.
  if (recipients.empty()) recipients.push_back(std::nullopt);
  for (const auto& user : recipients)
    emit_event(db, "message.received", title, phrase, lead_id, user, true, {{"message_id", id}, {"channel", channel}});
  // A reply changes the score, and runs no automation.
  rescore_lead(db, lead_id);
  return title;
}

// Tries to answer an existing message first and lets a family write unprompted only when no
// message qualifies. Throws when there is no open lead that may be contacted either.
PulseResult pick_reply_target(Db& db, std::optional<int64_t> manager_id, bool to_everyone) {
  // A message counts only if it is the newest of its lead in either direction, so a lead appears
  // at most once and a conversation whose last word was the family's is left out.
  const auto rows = query_rows(
      db,
      "SELECT m.id, m.lead_id, m.channel, l.owner_id FROM messages m JOIN leads l ON l.id = m.lead_id JOIN stages s ON "
      "s.id = l.stage_id WHERE m.direction = 'out' AND m.status IN ('sent', 'delivered', 'read') AND m.channel IN "
      "('app', 'sms') AND s.kind = 'open' AND l.do_not_contact = 0 AND NOT EXISTS (SELECT 1 FROM messages u WHERE "
      "u.lead_id = l.id AND u.direction = 'in' AND u.seen = 0) AND m.id = (SELECT n.id FROM messages n WHERE n.lead_id "
      "= "
      "m.lead_id ORDER BY n.created_at DESC, n.id DESC LIMIT 1) ORDER BY m.created_at DESC, m.id DESC LIMIT 60");
  std::vector<json> candidates;
  // The manager's leads are looked for only among the 60 rows read. If one or more match, up to 12
  // of them are the whole choice, and other people's leads are not mixed in.
  if (manager_id)
    for (const json& r : rows)
      if (arg_int(r, "owner_id") == manager_id && candidates.size() < 12) candidates.push_back(r);
  // Reached without a manager, or when none of the rows is the manager's: the 12 newest messages
  // of any owner are used.
  if (candidates.empty())
    for (const json& r : rows)
      if (candidates.size() < 12) candidates.push_back(r);

  if (!candidates.empty()) {
    // A random pick among the newest, so that repeated requests do not keep going to the same
    // family.
    const json& c = candidates[static_cast<size_t>(engine_uniform(0, static_cast<int64_t>(candidates.size()) - 1))];
    const int64_t lead = arg_int(c, "lead_id").value_or(0);
    const auto title = simulate_reply(db, lead, text_or_empty(c, "channel"), arg_int(c, "id"), to_everyone);
    return {title.value_or("A family replied"), lead};
  }
  // Without a manager ?1 is null, the CASE gives 1 for each row and the order is purely random.
  // With one, a lead of that manager comes first if there is any.
  const auto lead =
      query_optional_row(db,
                         std::string("SELECT l.id, l.app_installed FROM leads l JOIN stages s ON s.id = "
                                     "l.stage_id WHERE s.kind = 'open' AND l.do_not_contact = 0 ORDER BY ") +
                             kManagerFirst + " LIMIT 1",
                         {opt_param(manager_id)});
  if (!lead) throw invalid_error("There is no open lead who could write.");
  const int64_t lead_id = id_of(*lead);
  const bool app = lead->value("app_installed", false) == true;
  // No message id is passed, so the text comes from REPLY_OPENERS and carries no subject or
  // campaign.
  const auto title = simulate_reply(db, lead_id, app ? "app" : "sms", std::nullopt, to_everyone);
  return {title.value_or("A family wrote"), lead_id};
}

// Makes up a person, a phone number and an interest, then hands the lead to intake_lead. Source
// and course are picked from the active rows and may be missing; the lead then has null ids and
// the texts fall back to general wording.
PulseResult simulate_enquiry(Db& db) {
  // Drawn once, because parent and child share it.
  const std::string surname = one_of(SAMPLE_SURNAMES);
  const auto source = query_optional_row(db,
                                         "SELECT id, name FROM sources WHERE active = 1 AND (key IN ('instagram', "
                                         "'telegram', 'website') OR kind IN ('social', 'messenger', 'web')) ORDER BY "
                                         "RANDOM() LIMIT 1");
  const auto course = query_optional_row(db, "SELECT id, name FROM courses WHERE active = 1 ORDER BY RANDOM() LIMIT 1");
  const std::string course_name = course ? text_or_empty(*course, "name") : "the courses";
  const std::string code = one_of(OPERATOR_CODES);
  char digits[16];
  // Padded to seven digits so that the length of the number does not vary: a draw of 42 with code
  // 90 gives +998900000042.
  std::snprintf(digits, sizeof digits, "%07lld", static_cast<long long>(engine_uniform(0, 9999999)));
  const std::string phone = "+998" + code + digits;

  json lead = json::object();
  // Four enquiries in five come from a parent about a child of 7 to 17; the rest are students of
  // 16 to 25 asking for themselves.
  if (engine_chance(0.8)) {
    const bool mother = engine_chance(0.7);
    const std::string parent = one_of(mother ? SAMPLE_WOMEN_NAMES : SAMPLE_MEN_NAMES);
    const bool girl = engine_chance(0.5);
    const std::string child = one_of(girl ? SAMPLE_GIRLS_NAMES : SAMPLE_BOYS_NAMES);
    const int64_t age = engine_uniform(7, 17);
    lead["full_name"] = parent + " " + surname + (mother ? "a" : "");
    lead["contact_kind"] = "parent";
    lead["student_name"] = child + " " + surname + (girl ? "a" : "");
    lead["student_age"] = age;
    lead["note"] = "Asked about " + course_name + " for " + child + ", " + std::to_string(age) + ".";
  } else {
    const bool girl = engine_chance(0.5);
    const std::string given = one_of(girl ? SAMPLE_GIRLS_NAMES : SAMPLE_BOYS_NAMES);
    lead["full_name"] = given + " " + surname + (girl ? "a" : "");
    lead["contact_kind"] = "student";
    // The contact is the student here, so there is no second name to give.
    lead["student_name"] = nullptr;
    lead["student_age"] = engine_uniform(16, 25);
    lead["note"] = "Asked about " + course_name + ": evening groups.";
  }
  lead["phone"] = phone;
  lead["course_id"] = course ? opt_json(arg_int(*course, "id")) : json(nullptr);
  lead["source_id"] = source ? opt_json(arg_int(*source, "id")) : json(nullptr);
  lead["language"] = engine_chance(0.8) ? "uz" : "ru";
  lead["app_installed"] = engine_chance(0.55);
  lead["district"] = one_of(SAMPLE_DISTRICTS);

  const int64_t id = intake_lead(db, lead, std::nullopt);
  // Read back from the lead because the two branches above build the name differently.
  const std::string full_name = lead["full_name"].get<std::string>();
  const std::string title =
      source ? full_name + " enquired via " + text_or_empty(*source, "name") : full_name + " enquired";
  return {title, id};
}

// Stores an unanswered incoming call, then its activity, an event and a CallFinished lead event.
// While it is the lead's latest finished call and the lead is open and may be contacted, the call
// queue lists it as a call-back with priority 950.
PulseResult simulate_missed_call(Db& db, std::optional<int64_t> manager_id, int64_t fallback_user_id) {
  // Requires a phone number, since the family is supposed to be calling. do_not_contact is not
  // tested, so a lead with that mark can be chosen too.
  const auto lead = query_optional_row(db,
                                       std::string("SELECT l.id, l.full_name, l.owner_id FROM leads l JOIN stages s ON "
                                                   "s.id = l.stage_id WHERE s.kind = 'open' AND l.phone IS NOT NULL "
                                                   "AND l.phone <> '' ORDER BY ") +
                                           kManagerFirst + " LIMIT 1",
                                       {opt_param(manager_id)});
  if (!lead) throw invalid_error("There is no open lead who could call.");
  const int64_t lead_id = id_of(*lead);
  const std::string full_name = text_or_empty(*lead, "full_name");
  const std::string now = now_iso();
  // One instant serves as both start and end, in keeping with the duration of 0. The id returned
  // here links the activity and the event below to the call.
  const int64_t call_id = CALL_ROWS.store(db, std::nullopt,
                                          {{"lead_id", lead_id},
                                           {"user_id", arg_int(*lead, "owner_id").value_or(fallback_user_id)},
                                           {"direction", "in"},
                                           {"started_at", now},
                                           {"ended_at", now},
                                           {"duration_sec", 0},
                                           {"outcome", "no_answer"},
                                           {"steps_done", json::array()},
                                           {"steps_total", 0},
                                           {"notes", ""},
                                           {"transcript", json::array()}});
  add_activity(db, lead_id, std::nullopt, "call", std::string("in"), "Missed call",
               first_word(full_name) + " called and nobody picked up.",
               {{"call_id", call_id}, {"outcome", "no_answer"}, {"duration_sec", 0}});
  const std::string title = "Missed call from " + full_name;
  emit_event(db, "call.finished", title, "Nobody picked up. Call back as soon as you can.", lead_id, std::nullopt, true,
             {{"call_id", call_id}, {"outcome", "no_answer"}});
  raise_lead_event(db, LeadEvent{LeadEvent::Kind::CallFinished, lead_id, "", "", std::nullopt, "no_answer"});
  return {title, lead_id};
}

// Refuses in a fixed order: no user, not a sample workspace, no kind, unknown kind. Nothing is
// written before these checks have passed.
json demo_pulse_op(OpContext& ctx, const json& args) {
  const auto user_id = ctx.user ? arg_int(*ctx.user, "id") : std::nullopt;
  if (!user_id) throw unauthorized();
  Db& db = ctx.db;
  // The setting must be the JSON value true; a number 1 or a text "true" does not pass.
  if (effective_setting(db, "is_demo") != json(true)) throw invalid_error("This only works in the sample workspace.");
  const bool admin = text_or_empty(*ctx.user, "role") == "admin";
  // An admin has no preferred leads: with no manager set, the scenes choose among the leads of all
  // owners.
  const std::optional<int64_t> manager = admin ? std::nullopt : user_id;
  const std::string kind = trim(arg_text(args, "kind").value_or(""));
  if (kind.empty()) throw invalid_error("`kind` is required.");
  PulseResult result;
  if (kind == "lead") {
    // The rotation then gives the new enquiry to this person, when they are an active agent.
    if (manager) put_setting(db, "rr_last_agent", *manager - 1);
    // The rotation setting has to be written before the lead is taken in: for user 7 it holds 6,
    // which makes 7 the next in turn.
    result = simulate_enquiry(db);
  } else if (kind == "reply") {
    result = pick_reply_target(db, manager, true);
  } else if (kind == "missed_call") {
    // The caller's own id goes along as the fallback, so a call from a lead without an owner is
    // still recorded for somebody, also when an admin asks.
    result = simulate_missed_call(db, manager, *user_id);
  } else {
    throw invalid_error("Choose what should happen: a lead, a reply or a missed call.");
  }
  return {{"title", result.title}, {"lead_id", opt_json(result.lead_id)}};
}

}  // namespace crm
