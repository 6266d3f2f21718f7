// Writes one sample lead's history (timeline entries, calls, done follow-ups, messages,
// automation runs) from its plan, and the lead row itself last, under the id given.
// Every instant comes from the plan, never from the clock at the time of writing.
#include <algorithm>

#include "db/clock.h"
#include "db/records.h"
#include "seed/sample.h"
#include "seed/sample_data.h"
#include "seed/seed.h"

namespace crm::seed {

namespace {

// Replays a lead's plan step by step and turns each step into database rows with the step's own
// time. StoryWriter walks the steps in order and keeps the running facts (current stage, last
// contact, last channel) in StoryState; later steps read them, and write_lead stores the result.
// Messages from the stories go through sample_messages, which also decides whether they were
// delivered or read. Random choices come from the shared ctx.rng, so adding, removing or
// reordering a draw changes the rows written after it.
json opt(const std::optional<int64_t>& v) { return v ? json(*v) : json(nullptr); }
json opt(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// Indexed by automation id, with an empty slot 0 because ids start at 1. Ids 1 to 6 have a name; a
// run of a higher id needs an entry here first.
const char* const kAutomationNames[] = {"",
                                        "Welcome a new lead",
                                        "Missed call follow-up",
                                        "Trial lesson booked",
                                        "After the trial lesson",
                                        "No reply for three days",
                                        "Welcome to the family"};

using RunSteps = std::vector<std::pair<std::string, bool>>;

// One run of a sample automation and its timeline entry; runs older than the
// automation's window are not kept, so the log looks recent.
void sample_automation_run(SampleContext& ctx, int64_t automation_id, int64_t lead_id, int64_t instant,
                           int64_t keep_days, const RunSteps& steps) {
  // Drops both the run row and its timeline entry. With keep_days 4, a run exactly four days old
  // is kept and one a second older is not.
  if (instant < ctx.now - keep_days * 86400) return;
  const std::string at = iso_from_epoch(instant);
  json list = json::array();
  // A step that was not done stays in the list as skipped, with no time, so the log still shows
  // the whole automation.
  for (const auto& [label, done] : steps)
    list.push_back({{"label", label}, {"status", done ? "done" : "skipped"}, {"at", done ? json(at) : json(nullptr)}});
  insert_row(ctx.db, "automation_runs",
             {{"automation_id", automation_id},
              {"lead_id", lead_id},
              {"status", "done"},
              {"steps", list},
              {"started_at", at}});
  const std::string name = kAutomationNames[automation_id];
  const std::string body = steps.size() == 1 ? "1 step done" : std::to_string(steps.size()) + " steps done";
  add_activity_at(ctx.db, lead_id, std::nullopt, "automation", std::nullopt, "Automation: " + name, body,
                  {{"automation_id", automation_id}}, at);
}

// What the story has established so far. last_contact stays empty until an answered call, a trial
// visit, a hand-sent message or a family reply sets it; write_lead treats an empty value as its
// own case.
struct StoryState {
  std::optional<int64_t> owner_id;
  std::string owner_name;
  TemplateValues values;
  std::string welcome_channel;
  std::string stage_key = "new";
  int64_t stage_changed_at = 0;
  std::optional<int64_t> last_contact;
  std::string last_channel;
  int answered_calls = 0;
};

// Serves one lead and one call of write, since the state is never reset. The context and the plan
// are held by reference and must outlive the writer.
class StoryWriter {
 public:
  StoryWriter(SampleContext& ctx, int64_t lead_id, const SamplePlan& plan) : ctx_(ctx), id_(lead_id), plan_(plan) {}
  void write();

 private:
  void arrival(int64_t t);
  void welcome(int64_t t);
  void attempt(const SampleStep& s, int64_t t);
  void answered(const SampleStep& s, int64_t t, int64_t p);
  void move_to(const std::string& key, int64_t t, bool after_call);
  void trial_visit(int64_t t, int64_t p);
  void template_message(const SampleStep& s, int64_t t);
  void personal_message(const SampleStep& s, int64_t t);
  void family_reply(const SampleStep& s, int64_t t);
  std::optional<std::string> send_template(int64_t template_id, std::optional<int64_t> automation,
                                           const std::string& requested, int64_t t);
  void done_task(const std::string& title, const char* kind, const char* priority, int64_t due, int64_t done,
                 int64_t created);
  void write_lead();

  SampleContext& ctx_;
  int64_t id_;
  const SamplePlan& plan_;
  StoryState st_;
};

// The plan's times run parallel to its steps and must not be empty, because the first one is read
// before the loop. The lead row has to wait for the loop, which settles its stage and last
// contact.
void StoryWriter::write() {
  // The plan's owner is an index into SAMPLE_AGENTS, while rows need the user_id found there.
  // Without an owner the id stays empty and is stored as null.
  if (plan_.owner) {
    const SampleAgent& agent = SAMPLE_AGENTS[size_t(*plan_.owner)];
    st_.owner_id = agent.user_id;
    st_.owner_name = agent.full_name;
  }
  st_.values = sample_template_values(plan_);
  // Chosen without looking at SMS consent, so code that sends on this channel has to check the
  // consent itself.
  st_.welcome_channel = plan_.app_installed ? "app" : "sms";
  st_.last_channel = st_.welcome_channel;
  // A lead that never changes stage keeps its first instant as the time of its last stage change.
  st_.stage_changed_at = plan_.times.front();

  for (size_t i = 0; i < plan_.steps.size(); ++i) {
    const SampleStep& s = plan_.steps[i];
    const int64_t t = plan_.times[i];
    // The time of the step before, or the first step's own time at the start. Handlers use it as
    // the creation time of the follow-ups they write as done.
    const int64_t p = plan_.times[i == 0 ? 0 : i - 1];
    switch (s.kind) {
      case StepKind::Created:
        arrival(t);
        break;
      case StepKind::Inbound:
        welcome(t);
        break;
      case StepKind::Attempt:
        attempt(s, t);
        break;
      case StepKind::AnsweredCall:
        answered(s, t, p);
        break;
      case StepKind::Message:
        template_message(s, t);
        break;
      case StepKind::PersonalMessage:
        personal_message(s, t);
        break;
      case StepKind::FamilyReply:
        family_reply(s, t);
        break;
      case StepKind::StageChange:
        move_to(s.stage, t, false);
        break;
      case StepKind::TrialVisit:
        trial_visit(t, p);
        break;
    }
  }
  write_lead();
}

// An entry from an online source names no user, and the owner then appears in an assignment entry
// of its own. For other sources the owner is recorded as the one who created the lead.
void StoryWriter::arrival(int64_t t) {
  const bool online = is_online_source(plan_);
  const SampleSource& source = SAMPLE_SOURCES[size_t(plan_.source)];
  add_activity_at(ctx_.db, id_, online ? std::nullopt : st_.owner_id, "created", std::nullopt, "Lead created",
                  "From " + source.name, json::object(), iso_from_epoch(t));
  // Dated one second later, so the assignment sorts after the creation of the lead.
  if (online && st_.owner_id) {
    add_activity_at(ctx_.db, id_, std::nullopt, "owner", std::nullopt, "Assigned to " + st_.owner_name,
                    "By the automation Welcome a new lead", {{"to", *st_.owner_id}}, iso_from_epoch(t + 1));
  }
}

// Writes the welcome messages first and then the automation run that lists them. It leaves
// last_contact alone, because an automatic greeting does not count as contact with the family.
void StoryWriter::welcome(int64_t t) {
  RunSteps steps;
  const bool owned = st_.owner_id.has_value();
  steps.emplace_back("Assign an owner: " + (owned ? st_.owner_name : std::string("nobody free yet")), owned);
  if (plan_.app_installed) send_template(1, 1, "app", t + 2);
  steps.emplace_back("Send to the Orrinvale app: Welcome", plan_.app_installed);
  // An enquiry of the last minute has not had its SMS yet.
  const bool sms = plan_.consent_sms && t + 60 < ctx_.now;
  if (sms) send_template(2, 1, "sms", t + 60);
  steps.emplace_back("Send an SMS: Welcome SMS", sms);
  steps.emplace_back("Create a follow-up: Call the new lead", owned);
  // The window of four days applies to the run entry only; the messages above remain in older
  // stories.
  sample_automation_run(ctx_, 1, id_, t, 4, steps);
}

// The step's time is the end of the call, after 28 seconds of ringing that are not counted as
// duration. last_contact is not moved, so unanswered attempts do not keep the lead's score up.
void StoryWriter::attempt(const SampleStep& s, int64_t t) {
  const int64_t call_id = insert_row(ctx_.db, "calls",
                                     {{"lead_id", id_},
                                      {"user_id", opt(st_.owner_id)},
                                      {"direction", "out"},
                                      {"started_at", iso_from_epoch(t - 28)},
                                      {"ended_at", iso_from_epoch(t)},
                                      {"duration_sec", 0},
                                      {"outcome", s.outcome},
                                      {"steps_done", json::array()},
                                      {"steps_total", 0},
                                      {"notes", ""},
                                      {"transcript", json::array()}});
  add_activity_at(ctx_.db, id_, st_.owner_id, "call", "out", call_outcome_title(s.outcome), "",
                  {{"call_id", call_id}, {"outcome", s.outcome}, {"duration_sec", 0}}, iso_from_epoch(t));
}

// The step's time is the moment the call ended, and the start is found by subtracting the
// duration. A call that ends at 10:05:00 after 240 seconds is stored as started at 10:01:00.
void StoryWriter::answered(const SampleStep& s, int64_t t, int64_t p) {
  const CallRecord& c = s.call;
  const int64_t started = t - c.duration_sec;
  const int64_t call_id = insert_row(ctx_.db, "calls",
                                     {{"lead_id", id_},
                                      {"user_id", opt(st_.owner_id)},
                                      {"direction", "out"},
                                      {"started_at", iso_from_epoch(started)},
                                      {"ended_at", iso_from_epoch(t)},
                                      {"duration_sec", c.duration_sec},
                                      {"outcome", s.outcome},
                                      {"script_id", s.script_index + 1},
                                      {"steps_done", c.steps_done},
                                      {"steps_total", c.steps_total},
                                      {"notes", c.notes},
                                      {"transcript", c.lines}});
  add_activity_at(ctx_.db, id_, st_.owner_id, "call", "out", call_outcome_title(s.outcome), c.notes,
                  {{"call_id", call_id}, {"outcome", s.outcome}, {"duration_sec", c.duration_sec}}, iso_from_epoch(t));
  st_.last_contact = t;
  ++st_.answered_calls;
  // From the second answered call on, about one in four closes a call-back task that was created
  // at the previous step. The count is tested first, so a first call takes no draw from the
  // generator.
  if (st_.answered_calls >= 2 && ctx_.rng.chance(0.25)) {
    // The weak manager's call-backs were due hours before he made them.
    int64_t lateness = 0;
    // Index 3 in SAMPLE_AGENTS, not user id 3. A draw of 5 makes the task due 3 + 5 = 8 hours
    // before the call began; for other owners it was due exactly when the call began.
    if (plan_.owner == 3) lateness = (3 + ctx_.rng.uniform(0, 26)) * 3600;
    done_task("Call back " + plan_.given_name, "call", "normal", started - lateness, t, p);
  }
  if (s.outcome == "enrolled" && ctx_.rng.chance(0.4))
    done_task("First payment: " + plan_.given_name, "payment", "high", t, t, p);
  // Done last and marked as following a call, so the stage entry is dated one second after the
  // call's entry and sorts behind it.
  if (!s.stage_after.empty()) move_to(s.stage_after, t, true);
}

// Only the timeline entry is shifted by a second after a call; the stage change itself keeps the
// step's time. The lead row is not touched here, since it does not exist yet.
void StoryWriter::move_to(const std::string& key, int64_t t, bool after_call) {
  const std::string body = key == "lost" && plan_.lost_reason ? *plan_.lost_reason : "";
  add_activity_at(ctx_.db, id_, st_.owner_id, "stage", std::nullopt, "Moved to " + sample_stage_name(key), body,
                  {{"from", st_.stage_key},
                   {"to", key},
                   {"from_name", sample_stage_name(st_.stage_key)},
                   {"to_name", sample_stage_name(key)}},
                  iso_from_epoch(after_call ? t + 1 : t));
  // Overwritten only after the entry is written, because the entry takes its "from" stage out of
  // this field.
  st_.stage_key = key;
  st_.stage_changed_at = t;
}

// Counts as contact but does not change the stage, which needs a step of its own. About six visits
// in ten also close a trial task that was due 3000 seconds, or 50 minutes, before the step's time.
void StoryWriter::trial_visit(int64_t t, int64_t p) {
  const std::string& remark = ctx_.rng.pick(VISIT_NOTES);
  add_activity_at(ctx_.db, id_, st_.owner_id, "visit", std::nullopt, "Came to the trial lesson", remark, json::object(),
                  iso_from_epoch(t));
  st_.last_contact = t;
  if (ctx_.rng.chance(0.6)) done_task("Trial lesson: " + plan_.student_given_name, "trial", "high", t - 3000, t, p);
}

// Writes a task that is already closed, with the owner as both assignee and creator, or null for
// both when there is no owner. It adds no timeline entry.
void StoryWriter::done_task(const std::string& title, const char* kind, const char* priority, int64_t due, int64_t done,
                            int64_t created) {
  insert_row(ctx_.db, "tasks",
             {{"lead_id", id_},
              {"assignee_id", opt(st_.owner_id)},
              {"created_by", opt(st_.owner_id)},
              {"title", title},
              {"kind", kind},
              {"priority", priority},
              {"due_at", iso_from_epoch(due)},
              {"done_at", iso_from_epoch(done)},
              {"note", ""},
              {"created_at", iso_from_epoch(created)}});
}

// A template message to the family: the requested channel, or the app with SMS as the
// fallback; none when the family cannot be reached that way.
std::optional<std::string> StoryWriter::send_template(int64_t template_id, std::optional<int64_t> automation,
                                                      const std::string& requested, int64_t t) {
  std::optional<std::string> channel;
  // SMS and e-mail have no fallback: without consent or an address nothing is sent. Any other
  // requested value is handled as the app, then SMS.
  if (requested == "sms") {
    if (plan_.consent_sms) channel = "sms";
  } else if (requested == "email") {
    if (plan_.email) channel = "email";
  } else if (plan_.app_installed) {
    channel = "app";
  } else if (plan_.consent_sms) {
    channel = "sms";
  }
  // Leaves before any row is written or any random number drawn, so an unreachable family has no
  // trace of the message.
  if (!channel) return std::nullopt;
  // Template ids start at 1 and follow the order of SAMPLE_TEMPLATES, so reordering that table
  // changes which text is sent.
  const SampleTemplate& tpl = SAMPLE_TEMPLATES[size_t(template_id - 1)];
  MessageRequest m;
  m.lead_id = id_;
  m.created = t;
  m.channel = *channel;
  if (*channel != "sms" && !tpl.subject.empty()) m.subject = fill_sample_text(tpl.subject, st_.values);
  m.body = fill_sample_text(tpl.body, st_.values);
  m.template_id = template_id;
  m.automation_id = automation;
  // Messages of an automation carry no person.
  if (!automation) m.user_id = st_.owner_id;
  sample_messages(ctx_, m);
  // Tells which channel was used, not that the message arrived: sample_messages may have stored it
  // as failed.
  return channel;
}

void StoryWriter::template_message(const SampleStep& s, int64_t t) {
  const std::optional<std::string> used = send_template(s.template_id, s.automation, s.channel, t);
  if (used) {
    st_.last_channel = *used;
    // Only a template sent by a person counts as contact. The channel is remembered in both cases,
    // because the family's next reply comes back on it.
    if (!s.automation) st_.last_contact = t;
  }
  const bool sent = used.has_value();
  const bool email = plan_.email.has_value();
  // The template id selects the automation run to log, and the two numbers differ: template 9
  // belongs to automation 2, template 10 to automation 5. An e-mail step is marked by whether the
  // plan has an address; no e-mail is written here for it. Templates not listed leave just their
  // message.
  switch (s.template_id) {
    case 3:
      sample_automation_run(ctx_, 3, id_, t, 3,
                            {{"Send to the Orrinvale app: Trial lesson invitation", sent},
                             {"Send an e-mail: Trial lesson confirmation", email},
                             {"Create a follow-up: Prepare the trial lesson", true}});
      break;
    case 7:
      sample_automation_run(ctx_, 4, id_, t, 5, {{"Send to the Orrinvale app: After the trial lesson", sent}});
      break;
    case 9:
      sample_automation_run(
          ctx_, 2, id_, t, 2,
          {{"Send an SMS: We missed you", sent}, {"Create a follow-up: Call back after a missed call", true}});
      break;
    case 10:
      sample_automation_run(
          ctx_, 5, id_, t, 21,
          {{"Send an SMS: Three-day nudge", sent}, {"Create a follow-up: Call: no reply for three days", true}});
      break;
    case 15:
      sample_automation_run(ctx_, 6, id_, t, 7,
                            {{"Send to the Orrinvale app: Welcome to the family", sent},
                             {"Send an e-mail: Enrolment confirmed", email},
                             {"Add the tag: student", true}});
      break;
    default:
      break;
  }
}

void StoryWriter::personal_message(const SampleStep& s, int64_t t) {
  // Makes the welcome channel usable below: it is the app when installed, and otherwise SMS, which
  // needs the consent tested here. An unreachable family leaves the last contact unchanged.
  if (!plan_.app_installed && !plan_.consent_sms) return;
  MessageRequest m;
  m.lead_id = id_;
  m.created = t;
  m.channel = st_.welcome_channel;
  m.body = fill_sample_text(s.text, st_.values);
  m.user_id = st_.owner_id;
  sample_messages(ctx_, m);
  st_.last_contact = t;
  st_.last_channel = st_.welcome_channel;
}

// Answers on the channel last used towards the family, which before any other message is the
// welcome channel. No user is set, since the family wrote it, and the plan decides whether it has
// been seen.
void StoryWriter::family_reply(const SampleStep& s, int64_t t) {
  MessageRequest m;
  m.lead_id = id_;
  m.created = t;
  m.channel = st_.last_channel;
  m.inbound = true;
  m.seen = s.seen;
  m.body = fill_sample_text(s.text, st_.values);
  sample_messages(ctx_, m);
  st_.last_contact = t;
}

// The score follows the planned stage, while stage_id follows the stage the steps reached. A
// plan's steps must therefore end in its own stage, or the two will disagree.
void StoryWriter::write_lead() {
  // Recency: a lead not touched for days cools down, by three points a day up to 24.
  int64_t adjustment = -6;
  // The adjustment is subtracted later, so the -6 above gives a lead without contact six extra
  // points. Only full days count: 5 days and 7 hours cost 15 points, and from 8 days on the loss
  // stays at 24.
  if (st_.last_contact) adjustment = std::min<int64_t>(3 * ((ctx_.now - *st_.last_contact) / 86400), 24);
  int64_t score;
  std::string temperature;
  if (plan_.stage == 5) {
    score = 100;
    temperature = "hot";
  } else if (plan_.stage == 6) {
    score = 4 + ctx_.rng.uniform(0, 9);
    temperature = "cold";
  } else {
    // Starting points for stages 0 to 4; the branches above keep 5 and 6 from indexing this array.
    // Stage 3 with a contact two days ago, a draw of 0 and the app installed gives 78 - 6 + 0 + 4
    // = 76, which is hot.
    static const int64_t base[] = {58, 52, 64, 78, 86};
    const int64_t raw = base[plan_.stage] - adjustment + ctx_.rng.uniform(-4, 4) + (plan_.app_installed ? 4 : 0) +
                        (plan_.waiting_question ? 8 : 0);
    score = std::clamp<int64_t>(raw, 5, 97);
    // Uses the value before clamping. The limits 5 and 97 lie outside the thresholds 45 and 70, so
    // the clamped score always falls in the same band.
    temperature = raw >= 70 ? "hot" : raw >= 45 ? "warm" : "cold";
  }
  // Must keep the insertion order of the stages, because the position plus one is taken as the
  // stage id: "trial" at index 3 becomes 4. An unknown key falls back to 1.
  static const std::vector<std::string> stage_keys = {"new",         "contacted", "qualified", "trial",
                                                      "negotiation", "enrolled",  "lost"};
  const auto key = std::find(stage_keys.begin(), stage_keys.end(), st_.stage_key);
  const int64_t stage_id = key == stage_keys.end() ? 1 : int64_t(key - stage_keys.begin()) + 1;
  const SampleCourse& course = SAMPLE_COURSES[size_t(plan_.course)];
  // The id is set explicitly because the story's calls, tasks, messages and entries already refer
  // to it. A loss reason is stored only if the story really ended in "lost".
  insert_row(ctx_.db, "leads",
             {{"id", id_},
              {"full_name", plan_.full_name},
              {"phone", plan_.phone},
              {"email", opt(plan_.email)},
              {"contact_kind", plan_.contact_kind},
              {"student_name", opt(plan_.student_full_name)},
              {"student_age", plan_.student_age},
              {"school", opt(plan_.school)},
              {"district", plan_.district},
              {"course_id", plan_.course + 1},
              {"source_id", plan_.source + 1},
              {"stage_id", stage_id},
              {"owner_id", opt(st_.owner_id)},
              {"score", score},
              {"temperature", temperature},
              {"value", course.price},
              {"language", plan_.language},
              {"tags", plan_.tags},
              {"note", plan_.note},
              {"app_installed", plan_.app_installed},
              {"consent_sms", plan_.consent_sms},
              {"consent_email", true},
              {"do_not_contact", false},
              {"lost_reason", st_.stage_key == "lost" ? opt(plan_.lost_reason) : json(nullptr)},
              {"created_at", iso_from_epoch(plan_.times.front())},
              {"updated_at", iso_from_epoch(plan_.times.back())},
              {"stage_changed_at", iso_from_epoch(st_.stage_changed_at)},
              {"last_contact_at", st_.last_contact ? json(iso_from_epoch(*st_.last_contact)) : json(nullptr)}});
}

}  // namespace

// Writes one message with its fate and its timeline entry, and returns the message id. Nothing is
// sent: the status is drawn from per-channel odds, and the times are offsets from the creation
// time.
int64_t sample_messages(SampleContext& ctx, const MessageRequest& r) {
  json row = {{"lead_id", r.lead_id},
              {"user_id", opt(r.user_id)},
              {"channel", r.channel},
              {"direction", r.inbound ? "in" : "out"},
              {"subject", opt(r.subject)},
              {"body", r.body},
              {"template_id", opt(r.template_id)},
              {"automation_id", opt(r.automation_id)},
              {"campaign_id", opt(r.campaign_id)},
              {"seen", r.seen},
              {"created_at", iso_from_epoch(r.created)}};
  // An inbound message has no delivery to simulate, so it takes no random draws.
  if (r.inbound) {
    row["status"] = "received";
  } else {
    // Both numbers are limits for the same draw, so the chance of being read is read minus fail.
    // For the app, a draw under 0.02 fails, one from 0.02 up to 0.8 may be read and the rest stay
    // delivered. For SMS the limits are equal, so it is never marked as read.
    struct Outcome {
      double fail, read;
      const char* error;
    };
    static const Outcome app{0.02, 0.8, "The Orrinvale app is not signed in on any of the family's phones."};
    static const Outcome email{0.03, 0.48, "The mailbox rejected the message."};
    static const Outcome sms{0.04, 0.04, "The operator did not accept the number."};
    const Outcome& o = r.channel == "app" ? app : r.channel == "email" ? email : sms;
    const double u = ctx.rng.unit();
    // Drawn even when the message fails, so each outbound message takes the same two draws from
    // the generator.
    const int64_t read_minutes = ctx.rng.uniform(1, 44);
    row["send_at"] = iso_from_epoch(r.created);
    if (u < o.fail) {
      row["status"] = "failed";
      row["error"] = o.error;
    } else {
      row["sent_at"] = iso_from_epoch(r.created + 2);
      row["delivered_at"] = iso_from_epoch(r.created + 4);
      const int64_t read_at = r.created + read_minutes * 60;
      // A reading that would lie in the future is not recorded. A message created 10 minutes ago
      // with a reading delay of 30 minutes stays delivered.
      if (u < o.read && read_at < ctx.now) {
        row["status"] = "read";
        row["read_at"] = iso_from_epoch(read_at);
      } else {
        row["status"] = "delivered";
      }
    }
  }
  const int64_t id = insert_row(ctx.db, "messages", row);
  std::string title;
  // A title given by the caller wins over the channel's wording. Any channel other than the app or
  // e-mail is titled as SMS.
  if (r.title) {
    title = *r.title;
  } else if (r.channel == "app") {
    title = r.inbound ? "Reply in the Orrinvale app" : "Message to the Orrinvale app";
  } else if (r.channel == "email") {
    title = r.inbound ? "E-mail received" : "E-mail sent";
  } else {
    title = r.inbound ? "SMS received" : "SMS sent";
  }
  // Has to follow the insert, because the entry carries the new message's id.
  add_activity_at(ctx.db, r.lead_id, r.user_id, r.channel, std::string(r.inbound ? "in" : "out"), title, r.body,
                  {{"message_id", id},
                   {"automation_id", opt(r.automation_id)},
                   {"campaign_id", opt(r.campaign_id)},
                   {"subject", opt(r.subject)}},
                  iso_from_epoch(r.created));
  return id;
}

void sample_lead_story(SampleContext& ctx, int64_t lead_id, const SamplePlan& plan) {
  StoryWriter(ctx, lead_id, plan).write();
}

}  // namespace crm::seed
