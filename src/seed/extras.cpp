// What the sample holds beside each lead's own story: the managers' open follow-ups,
// the five campaigns with their messages, and the notices a fresh sample opens with.
#include <algorithm>

#include "db/clock.h"
#include "db/records.h"
#include "seed/sample.h"
#include "seed/sample_data.h"

namespace crm::seed {

namespace {

// Fills in the follow-up tasks, campaigns and notices of a sample from the finished list of plans.
// The task and campaign steps draw from ctx.rng as they write through ctx.db, so the order of the
// calls, and of the draws inside them, decides what a given seed produces. A plan at position i is
// taken to be the lead with id i + 1, which holds only while the plans keep the order in which the
// leads were stored. Campaign messages go through sample_messages, and their stored status is read
// back to build each campaign's figures.
struct Candidate {
  int64_t lead_id;
  const SamplePlan* plan;
};

// Picks the wording from the stage and hands the matching kind back through the reference, which
// each branch sets before it returns. In stage 1 and from stage 4 on, the parity of i, the lead's
// position in the agent's sorted list, chooses between two tasks: at stage 1, position 3 gets the
// timetable and position 4 a call back.
std::string task_title(const SamplePlan& plan, size_t i, bool upcoming, std::string& kind) {
  switch (plan.stage) {
    case 0:
      kind = "call";
      return "Call again: no answer yet";
    case 1:
      if (i % 2 == 1) {
        kind = "follow_up";
        return "Send the timetable and prices";
      }
      kind = "call";
      return "Call back " + plan.given_name;
    case 2:
      kind = "call";
      return "Invite " + plan.student_given_name + " to a trial lesson";
    case 3:
      // An upcoming task of a lead at the trial stage is the lesson itself; one that is overdue or
      // due today is a call to confirm it.
      if (upcoming) {
        kind = "trial";
        return "Trial lesson: " + plan.student_given_name;
      }
      kind = "call";
      return "Confirm the trial lesson with " + plan.given_name;
    default:
      if (i % 2 == 1) {
        kind = "call";
        return "Call " + plan.given_name + " about the contract";
      }
      kind = "payment";
      return "Agree on the group and the first payment";
  }
}

// A campaign already sent, and which sample leads it went to.
struct Sent {
  const char* name;
  const char* channel;
  const char* subject;
  std::optional<int64_t> template_id;
  int64_t days_back;
  const char* body;
  // Stored on the campaign row as its filter. It does not select the recipients here; audience
  // does.
  json segment;
  // Decides who gets a message, and may be narrower than segment: the SMS campaign also asks for
  // consent and the e-mail one for an address, which their segments do not mention.
  bool (*audience)(const SamplePlan&);
};
// The campaigns already sent, in the order of their ids.
const std::vector<Sent>& sent_campaigns() {
  // Segment and audience express one choice in two forms and have to be changed together. The
  // course_ids 2 and 3 are the course indices 1 and 2, and the stage keys follow the numbering of
  // plan.stage, so p.stage != 6 matches the list without "lost". The position in this vector
  // becomes the campaign id, so reordering the entries renumbers them.
  static const std::vector<Sent> sent = {
      {"New IELTS group starts Monday",
       "app",
       "A new IELTS group starts Monday",
       13,
       3,
       "{{name}}, a new IELTS group starts this Monday at {{centre}}: three evenings a week, ten learners at most. "
       "Three places are left. Answer here to reserve one for {{student}}.",
       {{"course_ids", {2, 3}},
        {"app_installed", true},
        {"stage_keys", {"new", "contacted", "qualified", "trial", "negotiation", "enrolled"}}},
       [](const SamplePlan& p) { return p.app_installed && (p.course == 1 || p.course == 2) && p.stage != 6; }},
      {"Winter camp: early bird",
       "sms",
       "",
       std::nullopt,
       8,
       "{{centre}}: the winter camp opens on 4 January. Book before 20 December and pay 15% less. Reply to this SMS "
       "and {{manager}} will call you.",
       {{"stage_keys", {"contacted", "qualified", "trial", "negotiation"}}},
       [](const SamplePlan& p) { return p.stage >= 1 && p.stage <= 4 && p.consent_sms; }},
      {"Open day invitation",
       "email",
       "Open day at Kelvara Academy this Saturday",
       std::nullopt,
       5,
       "Dear {{name}},\n\nThis Saturday at 11:00 we open our doors: meet the teachers, sit in on a lesson and take a "
       "free level test.\n\nBring {{student}} and a friend.\n\n{{centre}}, {{branch}}",
       {{"stage_keys", {"new", "contacted", "qualified", "trial", "negotiation"}}},
       [](const SamplePlan& p) { return p.stage <= 4 && p.email.has_value(); }},
  };
  return sent;
}

// Sends one of the campaigns already gone out to every lead of its audience that existed then,
// with the replies a few families gave, and stores the campaign with its figures.
void send_sample_campaign(SampleContext& ctx, const std::vector<SamplePlan>& plans, const Sent& camp,
                          int64_t campaign_id, int64_t ahead) {
  // Adding ahead steps over calendar days later than today, so days_back still counts from today.
  // With ahead 0 and days_back 3 the day count is 3; with ahead 2 it is 5.
  const int64_t send_at = working_day_at(ctx, ahead + std::max<int64_t>(camp.days_back, 1), HourMode::Plain, 0);
  int64_t recipients = 0, failed = 0, delivered = 0, read = 0, replied = 0;
  for (size_t i = 0; i < plans.size(); ++i) {
    const SamplePlan& plan = plans[i];
    // A lead whose first instant is later than the send time did not exist yet and is skipped; one
    // that arrived at exactly send_at still counts.
    if (!camp.audience(plan) || plan.times.front() > send_at) continue;
    const TemplateValues values = sample_template_values(plan);
    // Messages leave two seconds apart. The offset follows the recipients so far, not the position
    // in plans, so skipped leads leave no gap: the tenth recipient is 18 seconds after send_at.
    const int64_t at = send_at + 2 * recipients;
    MessageRequest m;
    m.lead_id = int64_t(i + 1);
    m.created = at;
    m.channel = camp.channel;
    if (*camp.subject) m.subject = camp.subject;
    m.body = fill_sample_text(camp.body, values);
    m.template_id = camp.template_id;
    m.campaign_id = campaign_id;
    m.user_id = 1;
    m.title = std::string("Campaign: ") + camp.name;
    const int64_t message_id = sample_messages(ctx, m);
    // The outcome is settled inside sample_messages, so it has to be read back from the row. Any
    // status but "failed" counts as delivered, and "read" is counted on top of that, so read never
    // exceeds delivered.
    const std::string status =
        query_text(ctx.db, "SELECT status FROM messages WHERE id = ?1", {message_id}).value_or("");
    if (status == "failed") {
      ++failed;
    } else {
      ++delivered;
      if (status == "read") ++read;
    }
    // E-mail campaigns get no replies. The channel is tested first, so for them no random number
    // is drawn either; swapping the two conditions would change the rest of the sample.
    if (std::string(camp.channel) != "email" && ctx.rng.chance(0.09)) {
      MessageRequest answer;
      answer.lead_id = m.lead_id;
      answer.channel = camp.channel;
      answer.body = ctx.rng.pick(CAMPAIGN_REPLIES);
      // The answer comes 4 to 299 minutes after this family's own message, not after the start of
      // the campaign.
      answer.created = at + ctx.rng.uniform(4, 299) * 60;
      answer.inbound = true;
      sample_messages(ctx, answer);
      ++replied;
    }
    ++recipients;
  }
  // Each recipient is counted as either failed or delivered, so sent and delivered come out equal:
  // 40 recipients with 2 failures give 38 for both.
  json stats = {{"recipients", recipients}, {"sent", recipients - failed},
                {"delivered", delivered},   {"read", read},
                {"replied", replied},       {"failed", failed}};
  // The row is written after the loop because its stats are known only then. The messages already
  // carry the same campaign_id, which is why the id is set explicitly instead of being left to the
  // database.
  insert_row(ctx.db, "campaigns",
             {{"id", campaign_id},
              {"name", camp.name},
              {"channel", camp.channel},
              {"subject", *camp.subject ? json(camp.subject) : json(nullptr)},
              {"body", camp.body},
              {"template_id", camp.template_id ? json(*camp.template_id) : json(nullptr)},
              {"segment", camp.segment},
              {"status", "sent"},
              {"sent_at", iso_from_epoch(send_at)},
              {"created_by", 1},
              {"created_at", iso_from_epoch(send_at - 3 * 3600)},
              {"stats", stats}});
}

// The two campaigns not sent yet: one scheduled, one a draft.
void waiting_sample_campaigns(SampleContext& ctx) {
  // The same six keys as the stats of a sent campaign, so a reader of the column finds one shape
  // whatever the status.
  const json zero = {{"recipients", 0}, {"sent", 0}, {"delivered", 0}, {"read", 0}, {"replied", 0}, {"failed", 0}};
  // Ids 4 and 5 continue after the three entries of sent_campaigns, which take 1 to 3. A fourth
  // entry there would claim id 4 as well, so these two would have to move up.
  insert_row(ctx.db, "campaigns",
             {{"id", 4},
              {"name", "Bring a friend: 10% off"},
              {"channel", "app"},
              {"subject", "Bring a friend: 10% off"},
              {"body",
               "{{name}}, invite a friend to {{centre}}: when they enrol, both families get 10% off the next "
               "month."},
              {"template_id", 12},
              {"segment", {{"stage_keys", {"enrolled"}}, {"app_installed", true}}},
              {"status", "scheduled"},
              {"scheduled_at", iso_from_epoch(next_working_day_at(ctx, 2))},
              {"created_by", 1},
              {"created_at", iso_from_epoch(ctx.now - 26 * 3600)},
              {"stats", zero}});
  // A draft has neither scheduled_at nor sent_at, and no messages are written for it or for the
  // scheduled campaign.
  insert_row(ctx.db, "campaigns",
             {{"id", 5},
              {"name", "Win back: lost in autumn"},
              {"channel", "sms"},
              {"subject", nullptr},
              {"body",
               "{{name}}, {{centre}} has new evening and weekend groups of {{course}}. The first week is free "
               "for families who come back this month. Interested?"},
              {"template_id", 11},
              {"segment", {{"stage_keys", {"lost"}}, {"inactive_days", 30}}},
              {"status", "draft"},
              {"created_by", 2},
              {"created_at", iso_from_epoch(ctx.now - 50 * 3600)},
              {"stats", zero}});
}

}  // namespace

// For each agent, gathers the open leads, sorts them and deals the tasks from the front: first the
// overdue ones, then those due today, then the upcoming ones. A lead gets at most one task here,
// and an agent with too few leads loses tasks from the end, upcoming ones first.
void sample_tasks(SampleContext& ctx, const std::vector<SamplePlan>& plans) {
  // How far "later today" reaches, in minutes.
  const int64_t m = local_minute_of(ctx.now);
  // Before 19:00 the day reaches to 20:00, then to 23:50, and from 23:30 on it is a flat 20
  // minutes that may run past midnight. At 10:00, m is 600 and the window 600 minutes; at 19:00, m
  // is 1140 and the window 290. It never falls below 20, which keeps the draw from 15 up to window
  // a proper range.
  int64_t window = m < 19 * 60 ? 1200 - m : m < 1410 ? 1430 - m : 20;
  window = std::max<int64_t>(window, 20);
  // Shared by all agents, since it is declared outside the loop: the first four upcoming trial
  // tasks of the whole sample fall on the next working day, and later ones are spread like other
  // tasks.
  int trials_tomorrow = 4;

  for (int p = 0; p < int(SAMPLE_AGENTS.size()); ++p) {
    const SampleAgent& agent = SAMPLE_AGENTS[size_t(p)];
    std::vector<Candidate> candidates;
    for (size_t i = 0; i < plans.size(); ++i) {
      const SamplePlan& plan = plans[i];
      // Leads that came in minutes ago are left out, as are enrolled and lost ones. A plan with no
      // owner never equals p, so it is skipped too.
      if (plan.owner == p && plan.stage <= 4 && !plan.arrived_minutes_ago)
        candidates.push_back({int64_t(i + 1), &plan});
    }
    // Leads at the trial stage go first, then those whose last step is longest ago. Trial leads
    // therefore fill the overdue slots before the others. The stable sort keeps ties in plan
    // order, so the result is repeatable.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
      const bool ta = a.plan->stage == 3, tb = b.plan->stage == 3;
      if (ta != tb) return ta;
      return a.plan->times.back() < b.plan->times.back();
    });
    // The three counts become running bounds: counts of 2, 3 and 4 give 2, 5 and 9, so positions 0
    // to 1 are overdue, 2 to 4 are due today and 5 to 8 are upcoming.
    const size_t overdue = size_t(agent.task_counts[0]);
    const size_t today = overdue + size_t(agent.task_counts[1]);
    const size_t upcoming = today + size_t(agent.task_counts[2]);
    for (size_t i = 0; i < candidates.size() && i < upcoming; ++i) {
      const SamplePlan& plan = *candidates[i].plan;
      const bool is_overdue = i < overdue;
      const bool is_today = !is_overdue && i < today;
      const bool is_upcoming = !is_overdue && !is_today;
      std::string kind;
      const std::string title = task_title(plan, i, is_upcoming, kind);
      int64_t due;
      if (is_overdue) {
        static const int64_t late_days[] = {1, 2, 2, 3, 5};
        // Only agent 3 has tasks that are late by more than one working day; from the fifth
        // position on the last entry, 5, is reused.
        const int64_t k = p == 3 ? late_days[std::min<size_t>(i, 4)] : 1;
        due = working_day_at(ctx, k, HourMode::Plain, 0);
      } else if (is_today) {
        due = ctx.now + ctx.rng.uniform(15, window) * 60;
      } else if (plan.stage == 3 && trials_tomorrow > 0) {
        due = next_working_day_at(ctx, 1);
        --trials_tomorrow;
      } else {
        due = next_working_day_at(ctx, ctx.rng.uniform(1, 5));
      }
      std::string priority = "high";
      // Overdue tasks and those at stages 3 and 4 stay high. Among the rest, positions 4, 9, 14
      // and so on are low and the others normal.
      if (!is_overdue && plan.stage <= 2) priority = i % 5 == 4 ? "low" : "normal";
      // The director put some of the weak manager's overdue calls on his list.
      const int64_t created_by = p == 3 && is_overdue && i % 2 == 0 ? 1 : agent.user_id;
      // The earlier of the two instants, so a task is never created after the lead's last step nor
      // less than two hours before it is due.
      const int64_t created_at = std::min(due - 2 * 3600, plan.times.back());
      insert_row(ctx.db, "tasks",
                 {{"lead_id", candidates[i].lead_id},
                  {"assignee_id", agent.user_id},
                  {"created_by", created_by},
                  {"title", title},
                  {"kind", kind},
                  {"priority", priority},
                  {"due_at", iso_from_epoch(due)},
                  {"note", ""},
                  {"created_at", iso_from_epoch(created_at)}});
    }
  }
}

void sample_campaigns(SampleContext& ctx, const std::vector<SamplePlan>& plans) {
  int64_t ahead = 0;  // calendar days after today's date (none in a normal build)
  for (int64_t day : ctx.calendar)
    if (day > ctx.today) ++ahead;
  const std::vector<Sent>& sent = sent_campaigns();
  // The campaigns share ctx.rng, so they are sent in list order, each finishing its replies before
  // the next begins.
  for (size_t c = 0; c < sent.size(); ++c) send_sample_campaign(ctx, plans, sent[c], int64_t(c + 1), ahead);
  waiting_sample_campaigns(ctx);
}

// Collects every notice in memory first and inserts only after sorting by time, because the rows
// carry no id of their own. The lead notices are unread and the fixed ones read, so a fresh sample
// opens with at most four unread: two arrivals and two questions.
void sample_notices(SampleContext& ctx, const std::vector<SamplePlan>& plans) {
  struct Notice {
    int64_t at;
    json row;
  };
  std::vector<Notice> notices;
  auto lead_notice = [&](size_t i, int64_t at, const std::string& kind, const std::string& title,
                         const std::string& body) {
    notices.push_back({at,
                       {{"user_id", nullptr},
                        {"kind", kind},
                        {"title", title},
                        {"body", body},
                        {"lead_id", int64_t(i + 1)},
                        {"read", false},
                        {"created_at", iso_from_epoch(at)}}});
  };

  std::vector<size_t> arrivals, questions;
  for (size_t i = 0; i < plans.size(); ++i) {
    if (plans[i].arrived_minutes_ago) arrivals.push_back(i);
    if (plans[i].waiting_question) questions.push_back(i);
  }
  std::stable_sort(arrivals.begin(), arrivals.end(),
                   [&](size_t a, size_t b) { return plans[a].times.front() > plans[b].times.front(); });
  // Sorted by the last instant, since for a waiting family that is taken as the moment of its
  // question; arrivals go by their first instant. Both lists run newest first, so the loops below
  // take the two latest.
  std::stable_sort(questions.begin(), questions.end(),
                   [&](size_t a, size_t b) { return plans[a].times.back() > plans[b].times.back(); });
  for (size_t n = 0; n < arrivals.size() && n < 2; ++n) {
    const SamplePlan& plan = plans[arrivals[n]];
    lead_notice(arrivals[n], plan.times.front(), "lead.created", "New lead: " + plan.full_name,
                SAMPLE_SOURCES[size_t(plan.source)].name + " \u00b7 " + SAMPLE_COURSES[size_t(plan.course)].name);
  }
  for (size_t n = 0; n < questions.size() && n < 2; ++n) {
    const SamplePlan& plan = plans[questions[n]];
    lead_notice(questions[n], plan.times.back(), "message.received", plan.full_name + " replied",
                fill_sample_text(*plan.waiting_question, sample_template_values(plan)));
  }

  struct Fixed {
    const char* kind;
    const char* title;
    const char* body;
    int64_t hours;
  };
  // The texts are literals, not computed from the sample. The overdue figures depend on the
  // agents' task_counts and the campaign title on the first entry of sent_campaigns, so a change
  // there has to be repeated here.
  static const Fixed fixed[] = {
      {"automation.run", "Automation ran: Trial lesson booked",
       "The invitation and the details went out, and the lesson is on the list.", 5},
      {"campaign.progress", "Campaign sent: New IELTS group starts Monday",
       "Every family with the Orrinvale app and an English course has it.", 77},
      {"task.changed", "Seven follow-ups are overdue", "Five of them are Ulugbek Hamroyev's.", 27},
      {"call.finished", "Shahlo Ortiqova enrolled a new student", "The first payment came in the same day.", 30},
  };
  for (const Fixed& f : fixed) {
    // Plain clock hours back from now, with no regard to working days: 77 hours is three days and
    // five hours.
    const int64_t at = ctx.now - f.hours * 3600;
    notices.push_back({at,
                       {{"user_id", nullptr},
                        {"kind", f.kind},
                        {"title", f.title},
                        {"body", f.body},
                        {"lead_id", nullptr},
                        {"read", true},
                        {"created_at", iso_from_epoch(at)}}});
  }
  // Ids follow time.
  std::stable_sort(notices.begin(), notices.end(), [](const Notice& a, const Notice& b) { return a.at < b.at; });
  for (const Notice& n : notices) insert_row(ctx.db, "notices", n.row);
}

}  // namespace crm::seed
