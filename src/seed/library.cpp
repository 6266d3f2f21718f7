// The stock automations and the built-in library handed to a centre that has none.
#include "db/clock.h"
#include "seed/sample_data.h"
#include "seed/seed.h"

namespace crm {

using namespace seed;

// Builds the stock automations, scripts and templates as JSON records and returns them; nothing is
// stored here. The step helpers and sample_automations describe each automation with numeric
// template ids and the sample's own stage keys. builtin_library then makes the records portable:
// it swaps the template ids for text keys and passes the stage keys through map_stage, so that
// they fit the pipeline of the receiving centre. Keys are made from positions in the sample lists,
// so the order of those lists is part of the result.
json send_message_step(const std::string& channel, int64_t template_id, int64_t delay_minutes) {
  json step = json::object();
  step["type"] = "send_message";
  step["channel"] = channel;
  step["template_id"] = template_id;
  step["delay_minutes"] = delay_minutes;
  return step;
}

// Counts in hours, while send_message_step counts in minutes: one hour is 1 here and 60 there.
json create_task_step(const std::string& title, const std::string& kind, int64_t due_in_hours) {
  json step = json::object();
  step["type"] = "create_task";
  step["title"] = title;
  step["kind"] = kind;
  step["due_in_hours"] = due_in_hours;
  return step;
}

// The template ids are one-based positions in SAMPLE_TEMPLATES, as builtin_library turns id 9 into
// the key of the ninth template; inserting a template in the middle would make these steps point
// at the wrong text. The delays repeat what the descriptions promise: 72 hours is three days, 60
// minutes an hour, and 43200 minutes thirty days.
std::vector<SampleAutomation> sample_automations() {
  auto stage_trigger = [](const char* key) { return json{{"type", "stage_changed"}, {"stage_key", key}}; };
  return {
      {"Welcome a new lead",
       "Every new enquiry gets an owner, a welcome in the Orrinvale app and by SMS, and a call on the owner's list.",
       {{"type", "lead_created"}},
       json::array({{{"type", "assign_owner"}, {"strategy", "round_robin"}},
                    send_message_step("app", 1, 0),
                    send_message_step("sms", 2, 1),
                    create_task_step("Call the new lead", "call", 0)}),
       148,
       true,
       0},
      {"Missed call follow-up",
       "When a call is not answered, the family gets an SMS and the call comes back on the list in two hours.",
       {{"type", "missed_call"}},
       json::array({send_message_step("sms", 9, 2), create_task_step("Call back after a missed call", "call", 2)}),
       61,
       true,
       0},
      {"Trial lesson booked",
       "The invitation goes to the app, the details by e-mail, and the lesson is put on the owner's list.",
       stage_trigger("trial"),
       json::array({send_message_step("app", 3, 0), send_message_step("email", 4, 0),
                    create_task_step("Prepare the trial lesson", "trial", 24)}),
       44, true, 0},
      {"After the trial lesson", "An hour after the lesson the family is asked how it went.",
       stage_trigger("negotiation"), json::array({send_message_step("app", 7, 60)}), 31, true, 0},
      {"No reply for three days",
       "A family that has not answered for three days gets a gentle SMS, and the owner a call to make.",
       {{"type", "no_reply"}, {"hours", 72}},
       json::array({send_message_step("sms", 10, 0), create_task_step("Call: no reply for three days", "call", 4)}),
       19,
       true,
       2},
      {"Welcome to the family",
       "An enrolled learner's family gets a welcome in the app and the confirmation by e-mail.",
       stage_trigger("enrolled"),
       json::array({send_message_step("app", 15, 0),
                    send_message_step("email", 14, 0),
                    {{"type", "add_tag"}, {"tag", "student"}}}),
       46, true, 0},
      {"Win back after 30 days", "Thirty days after a lead is lost, an SMS with what is new.", stage_trigger("lost"),
       json::array({send_message_step("sms", 11, 43200)}), 0, false, -1},
  };
}

// map_stage translates a sample stage key into the receiving pipeline's own, or returns nothing
// when that pipeline has no such stage.
std::vector<LibraryRecord> builtin_library(const LibraryStageMap& map_stage) {
  // Taken once, so all records of one call carry the same time.
  const std::string now = now_iso();
  // Every script gets the same objections, so they are converted once and copied into each record.
  const json objections = objections_to_json(SAMPLE_OBJECTIONS);
  std::vector<LibraryRecord> out;

  for (size_t i = 0; i < SAMPLE_SCRIPTS.size(); ++i) {
    const SampleScript& s = SAMPLE_SCRIPTS[i];
    out.push_back({"script",
                   "ov-script-" + std::to_string(i + 1),
                   {{"name", s.name},
                    {"purpose", s.purpose},
                    {"description", s.description},
                    {"language", "en"},
                    {"active", true},
                    {"steps", steps_to_json(s.steps)},
                    {"objections", objections},
                    {"updated_at", now}}});
  }
  for (size_t i = 0; i < SAMPLE_TEMPLATES.size(); ++i) {
    const SampleTemplate& t = SAMPLE_TEMPLATES[i];
    // The key has to keep the form built again for the automation steps below; a change to one of
    // the two would cut the link between a step and its template. An empty subject is stored as
    // null.
    out.push_back({"template",
                   "ov-template-" + std::to_string(i + 1),
                   {{"name", t.name},
                    {"channel", t.channel},
                    {"category", t.category},
                    {"subject", t.subject.empty() ? json(nullptr) : json(t.subject)},
                    {"body", t.body},
                    {"language", "en"},
                    {"usage_count", 0},
                    {"updated_at", now}}});
  }
  const auto automations = sample_automations();
  for (size_t i = 0; i < automations.size(); ++i) {
    const SampleAutomation& a = automations[i];
    json trigger = a.trigger;
    auto stage_key = trigger.find("stage_key");
    // Only triggers with a stage_key need translating; those for a new lead, a missed call or no
    // reply go through as they are.
    if (stage_key != trigger.end() && stage_key->is_string()) {
      // A stage the receiving pipeline cannot place would never fire: leave it out.
      auto mapped = map_stage(stage_key->get<std::string>());
      // The number in the key comes from i, so a skipped automation leaves a gap and does not
      // shift the rest: without the third one, the next is still ov-automation-4.
      if (!mapped) continue;
      *stage_key = *mapped;
    }
    json actions = json::array();
    // Each step is taken by value, because it is edited before it is moved into the new list.
    for (json step : a.actions) {
      // find is called only on an object; anything else gets end() and passes through unchanged,
      // as do steps with no template, such as create_task.
      auto tid = step.is_object() ? step.find("template_id") : step.end();
      if (step.is_object() && tid != step.end() && tid->is_number_integer()) {
        // The key is built before the erase, since erasing the member makes tid invalid.
        const std::string key = "ov-template-" + std::to_string(tid->get<int64_t>());
        step.erase("template_id");
        step["template_key"] = key;
      }
      actions.push_back(std::move(step));
    }
    // Automations are handed over switched off and with no runs, whatever the sample entry says,
    // so nothing goes out until someone enables them.
    out.push_back({"automation",
                   "ov-automation-" + std::to_string(i + 1),
                   {{"name", a.name},
                    {"description", a.description},
                    {"enabled", false},
                    {"trigger", trigger},
                    {"actions", actions},
                    {"runs_count", 0},
                    {"last_run_at", nullptr},
                    {"created_at", now}}});
  }
  return out;
}

}  // namespace crm
