// The plan of every sample lead: the family, the course and source, where the lead
// stands, its story and the instant of each step. Nothing is written here.
#include <algorithm>
#include <cmath>

#include "db/fill.h"
#include "db/text.h"
#include "seed/sample.h"
#include "seed/sample_data.h"

namespace crm::seed {

namespace {

// Makes up every sample lead in memory: who the family is, how far it got and when each step
// happened. A plan starts in sample_lead, gets its steps from sample_calls and its instants from
// sample_timestamps; PlanDealer runs this path for each agent, and sample_plans adds the leads
// with no owner and sorts everything by arrival. The random source, the used names and phones and
// the calendar are shared through ctx, and the decks of loss reasons and questions through the
// dealer. Any added, removed or reordered draw therefore changes all the leads that follow.
std::string mail_part(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Apostrophes are dropped and only the letters A to Z are lowered, so Ra'no becomes rano.
    if (c == '\'') continue;
    out.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
  }
  return out;
}

// Calendar indices whose age in days lies in [lo, hi], newest first.
std::vector<int64_t> period(const SampleContext& ctx, int64_t lo, int64_t hi) {
  std::vector<int64_t> out;
  for (size_t k = 0; k < ctx.calendar.size(); ++k) {
    // A calendar day after today has a negative age and falls outside any range that starts at 0
    // or more. The result holds indices into ctx.calendar, not ages; the two differ wherever the
    // calendar skips a day.
    const int64_t age = ctx.today - ctx.calendar[k];
    if (age >= lo && age <= hi) out.push_back(int64_t(k));
  }
  return out;
}

// Replaces each range of delays with one drawn value, so that span_of and sample_timestamps work
// with the same gap: 1 to 3 may become 2 to 2. A fixed gap draws nothing.
void resolve_gaps(SampleContext& ctx, SamplePlan& plan) {
  for (SampleStep& s : plan.steps)
    if (s.delay_min < s.delay_max) s.delay_min = s.delay_max = ctx.rng.uniform(s.delay_min, s.delay_max);
}

// Working days the story spans: the day-flagged gaps added up.
int64_t span_of(const SamplePlan& plan) {
  // Reads delay_min alone, so the sum is the real span only after resolve_gaps has run.
  int64_t span = 0;
  for (const SampleStep& s : plan.steps)
    if (s.next_day && s.delay_min > 0) span += s.delay_min;
  return span;
}

// Returns stages repeated by weight, so a plain pick gives the wanted odds. For "Too expensive"
// the runs add up to 20 entries, 9 of them stage 0, which is 45 percent. A reason not listed here
// falls through to stage 0 twice and stage 1 once.
std::vector<int> furthest_stage_choices(const std::string& reason) {
  auto repeat = [](std::initializer_list<std::pair<int, int>> runs) {
    std::vector<int> out;
    for (auto [stage, times] : runs) out.insert(out.end(), size_t(times), stage);
    return out;
  };
  if (reason == "Too expensive") return repeat({{0, 9}, {1, 6}, {2, 3}, {4, 2}});
  if (reason == "Chose another centre") return repeat({{0, 6}, {1, 3}, {2, 1}});
  if (reason == "Schedule does not fit") return repeat({{0, 5}, {1, 2}, {2, 2}, {3, 1}});
  if (reason == "Changed their mind") return {1, 1, 3, 4};
  return {0, 0, 1};
}

}  // namespace

bool is_online_source(const SamplePlan& plan) {
  const std::string& key = SAMPLE_SOURCES[size_t(plan.source)].key;
  return key == "website" || key == "instagram" || key == "telegram" || key == "facebook";
}

TemplateValues sample_template_values(const SamplePlan& plan) {
  const SampleCourse& course = SAMPLE_COURSES[size_t(plan.course)];
  return {
      {"name", plan.given_name},
      {"full_name", plan.full_name},
      {"student", plan.student_given_name},
      {"course", course.name},
      {"price", format_som(course.price)},
      {"centre", kCentreName},
      {"branch", kBranchName},
      {"manager", plan.owner ? first_word(SAMPLE_AGENTS[size_t(*plan.owner)].full_name) : "your manager"},
  };
}

std::string fill_sample_text(const std::string& text, const TemplateValues& values) {
  std::string out = text;
  for (const auto& [key, value] : values) {
    const std::string mark = "{{" + key + "}}";
    // The search goes on after the inserted value, so a value that contains its own mark cannot
    // loop forever. Marks with no matching key stay in the text.
    for (size_t pos = out.find(mark); pos != std::string::npos; pos = out.find(mark, pos + value.size()))
      out.replace(pos, mark.size(), value);
  }
  return out;
}

// Draws everything about a lead except its steps and times, and records the name and phone in ctx
// so that no later lead repeats them.
SamplePlan sample_lead(SampleContext& ctx, std::optional<int> owner, int stage) {
  SampleRng& rng = ctx.rng;
  SamplePlan plan;
  plan.owner = owner;
  plan.stage = stage;

  std::vector<uint32_t> course_weights;
  for (const SampleCourse& c : SAMPLE_COURSES) course_weights.push_back(c.weight);
  plan.course = int(rng.weighted(course_weights));

  // Column of the source weights: 0 for enrolled leads, 1 for lost ones, 2 for the open stages.
  const size_t column = stage == 5 ? 0 : stage == 6 ? 1 : 2;
  std::vector<uint32_t> source_weights;
  for (const SampleSource& s : SAMPLE_SOURCES) source_weights.push_back(s.weights[column]);
  plan.source = int(rng.weighted(source_weights));

  const SampleCourse& course = SAMPLE_COURSES[size_t(plan.course)];
  plan.student_age = rng.uniform(course.youngest, course.oldest);
  // From 18 on the learner is always the contact, at 16 and 17 in a quarter of cases, and below
  // that never. The chance is drawn only at 16 and 17.
  const bool learner_is_contact = plan.student_age >= 18 || (plan.student_age >= 16 && rng.chance(0.25));
  plan.contact_kind = learner_is_contact ? "student" : "parent";

  std::string surname;
  for (;;) {
    const bool woman = rng.chance(0.62);
    plan.given_name = rng.pick(woman ? FEMALE_NAMES : MALE_NAMES);
    surname = rng.pick(SURNAMES);
    plan.full_name = plan.given_name + " " + surname + (woman ? "a" : "");
    // insert reports false for a name already used, and the whole name is then drawn again. The
    // name lists must allow clearly more combinations than there are leads, or this loop would not
    // end.
    if (ctx.names.insert(plan.full_name).second) break;
  }
  if (learner_is_contact) {
    plan.student_given_name = plan.given_name;
  } else {
    const bool boy = rng.chance(0.5);
    plan.student_given_name = rng.pick(boy ? BOYS_NAMES : GIRLS_NAMES);
    // The child shares the contact's base surname but takes the ending of its own sex, so a
    // mother's son has no final "a".
    plan.student_full_name = plan.student_given_name + " " + surname + (boy ? "" : "a");
  }
  for (;;) {
    // Starting the range at 1000000 keeps the local part at seven digits without padding.
    plan.phone = "+998" + rng.pick(OPERATOR_CODES) + std::to_string(rng.uniform(1000000, 9999998));
    if (ctx.phones.insert(plan.phone).second) break;
  }
  if (rng.chance(0.36)) {
    const int64_t n = rng.uniform(1, 98);
    plan.email =
        mail_part(plan.given_name) + "." + mail_part(surname) + std::to_string(n) + "@" + rng.pick(MAIL_DOMAINS);
  }
  plan.app_installed = rng.chance(stage == 5 ? 0.72 : stage == 6 ? 0.4 : 0.56);
  if (rng.chance(0.3)) {
    plan.tags.push_back(rng.pick(TAGS));
    if (rng.chance(0.2)) {
      const std::string& second = rng.pick(TAGS);
      // A second tag equal to the first is dropped, not drawn again.
      if (second != plan.tags.front()) plan.tags.push_back(second);
    }
  }
  if (stage == 5) plan.tags.push_back("student");
  plan.language = rng.below(5) == 4 ? "ru" : "uz";
  plan.consent_sms = rng.chance(0.97);
  plan.district = rng.pick(DISTRICTS);
  if (plan.student_age < 19) plan.school = rng.pick(SCHOOLS);
  plan.note = rng.chance(0.18) ? rng.pick(LEAD_NOTES) : "";
  return plan;
}

// Chooses where the story is anchored: an exact instant for fresh arrivals and waiting questions,
// otherwise a position in the calendar. It may also set plan.after_hours, so open_leads calls it
// before sample_calls receives the plan.
SampleAnchor sample_day(SampleContext& ctx, SamplePlan& plan) {
  if (plan.arrived_minutes_ago) return SampleAnchor::at(ctx.now - *plan.arrived_minutes_ago * 60);
  if (plan.waiting_question) {
    const int64_t t = ctx.now - plan.waiting_minutes * 60;
    const int64_t minute = local_minute_of(t);
    // Outside hours means all of Sunday, before 11:00, or from 19:00 on.
    plan.after_hours = weekday_of_day(local_day_of(t)) == 0 || minute < 11 * 60 || minute >= 19 * 60;
    return SampleAnchor::at(t);
  }
  if (plan.stage == 0) return SampleAnchor::on_day(ctx.rng.uniform(0, 1));
  if (plan.owner == 3 && ctx.rng.chance(0.75)) return SampleAnchor::on_day(ctx.rng.uniform(3, 7));
  // Today is listed twice, so it comes up in two draws out of ten.
  static const std::vector<int64_t> recent = {0, 0, 1, 2, 3, 4, 5, 6, 7, 9};
  return SampleAnchor::on_day(ctx.rng.pick(recent));
}

namespace {

// Deals the sample's leads owner by owner: the open ones stage by stage, then the enrolled and
// the lost of each of the three periods. Draws in a fixed order, so a seed gives one sample.
class PlanDealer {
 public:
  // Shuffles the deck and reads the calendar at once, so both ctx.rng and ctx.calendar must be
  // ready before a dealer is made. The dealer keeps only a reference, so ctx has to outlive it.
  explicit PlanDealer(SampleContext& ctx)
      : ctx_(ctx),
        inbound_(INBOUND_TEXTS),
        enrol_periods_{period(ctx, 0, 29), period(ctx, 30, 59), period(ctx, 60, 76)},
        loss_periods_{period(ctx, 21, 29), period(ctx, 30, 59), period(ctx, 66, 88)},
        recent_loss_(period(ctx, 1, 8)),
        newcomer_loss_(period(ctx, 3, 17)) {
    // Each reason enters the deck as many times as its weight, so dealing without replacement
    // matches the weights more closely than separate draws would.
    for (const auto& [reason, weight] : LOST_REASONS) deck_.insert(deck_.end(), size_t(weight), reason);
    ctx.rng.shuffle(deck_);
    // The indices run newest first, so the last one is the oldest day within 89 days.
    if (auto w = period(ctx, 0, 89); !w.empty()) window_end_ = w.back();
  }

  void open_leads(int p, std::vector<SamplePlan>& plans);
  void enrolled_leads(int p, std::vector<SamplePlan>& plans);
  void lost_leads(int p, std::vector<SamplePlan>& plans);

 private:
  std::string next_loss_reason(int k);

  SampleContext& ctx_;
  std::vector<std::string> deck_;
  std::vector<std::string> inbound_;
  const std::vector<int64_t> enrol_periods_[3];
  const std::vector<int64_t> loss_periods_[3];
  const std::vector<int64_t> recent_loss_;
  const std::vector<int64_t> newcomer_loss_;
  int64_t window_end_ = 60;
  // One counter per period, carried on from owner to owner, so that the spread continues instead
  // of starting over with each agent.
  int enrol_counters_[3] = {0, 0, 0};
};

// The open leads of owner p, with the new ones just arrived and the families waiting for an answer.
void PlanDealer::open_leads(int p, std::vector<SamplePlan>& plans) {
  SampleRng& rng = ctx_.rng;
  const SampleAgent& agent = SAMPLE_AGENTS[size_t(p)];
  // Copies, because the waits are used up from the back as leads take them.
  std::vector<int64_t> new_waits = agent.new_lead_waits;
  std::vector<int64_t> reply_waits = agent.reply_waits;
  for (int s = 0; s <= 4; ++s) {
    for (int i = 0; i < agent.open_counts[size_t(s)]; ++i) {
      SamplePlan plan = sample_lead(ctx_, p, s);
      if (s == 0 && !new_waits.empty()) {
        plan.arrived_minutes_ago = new_waits.back();
        new_waits.pop_back();
      }
      if (s >= 1 && !reply_waits.empty()) {
        // A wait is forced once as many remain as there are stages left, counting this one;
        // otherwise a coin decides. At stage 1 that takes four waits, at stage 4 a single one, so
        // leftovers are handed out there as long as leads remain.
        const bool waits = int(reply_waits.size()) >= 5 - s || (rng.next_u64() >> 63) == 0;
        if (waits) {
          const int64_t minutes = reply_waits.back();
          reply_waits.pop_back();
          // When the questions have run out, the wait is spent but the lead stays an ordinary open
          // one.
          if (!inbound_.empty()) {
            plan.waiting_question = inbound_.back();
            plan.waiting_minutes = minutes;
            inbound_.pop_back();
          }
        }
      }
      const SampleAnchor anchor = sample_day(ctx_, plan);
      plan.steps = sample_calls(ctx_, plan);
      resolve_gaps(ctx_, plan);
      plans.push_back(sample_timestamps(ctx_, std::move(plan), anchor));
    }
  }
}

// The enrolled leads of owner p, spread over each period and ending inside the window.
void PlanDealer::enrolled_leads(int p, std::vector<SamplePlan>& plans) {
  // Repeats act as weights: of 20 entries path 0 has 2, path 1 has 4, path 2 has 9 and path 3 has
  // 5.
  static const std::vector<int> enrol_paths = {0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3};
  SampleRng& rng = ctx_.rng;
  const SampleAgent& agent = SAMPLE_AGENTS[size_t(p)];
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < agent.enrolled_counts[size_t(k)]; ++i) {
      SamplePlan plan = sample_lead(ctx_, p, 5);
      plan.enrol_path = rng.pick(enrol_paths);
      plan.steps = sample_calls(ctx_, plan);
      resolve_gaps(ctx_, plan);
      const int64_t span = span_of(plan);
      const int n = ++enrol_counters_[k];
      int64_t day;
      // Agent 4 has enrolments from the last few days only, whichever period they are counted in.
      if (p == 4) {
        day = rng.uniform(0, 6);
      } else {
        // Golden-ratio steps spread one period's enrolments evenly over it.
        const std::vector<int64_t>& list = enrol_periods_[k];
        // The fractional part of n times the ratio: 0.618, 0.236 and 0.854 for n = 1, 2 and 3. In
        // a list of 20 days these pick the indices 12, 4 and 17.
        const double f = n * 0.618034 - std::floor(n * 0.618034);
        const size_t len = list.size();
        day = list[std::min(size_t(std::floor(double(len) * f)), len - 1)];
      }
      // The day is where the story ends, and its start lies span positions further back. With
      // window_end_ 60, day 58 and span 5 the start would be 63, so the end moves to 55.
      if (day + span > window_end_) day = std::max<int64_t>(window_end_ - span, 0);
      plans.push_back(sample_timestamps(ctx_, std::move(plan), SampleAnchor::on_day(day)));
    }
  }
}

// The next loss reason from the shuffled deck, for a lead lost in period k.
std::string PlanDealer::next_loss_reason(int k) {
  std::string reason = kDefaultLossReason;
  if (!deck_.empty()) {
    reason = deck_.back();
    deck_.pop_back();
  }
  if (k == 0 && reason == kNoAnswerReason) {
    // Five unanswered tries take longer than the most recent losses allow.
    for (size_t j = deck_.size(); j-- > 0;) {
      // The swap puts the unanswered reason back into the deck for a later lead, so the totals
      // stay as dealt. If no other reason is left, it is kept.
      if (deck_[j] != kNoAnswerReason) {
        std::swap(reason, deck_[j]);
        break;
      }
    }
  }
  return reason;
}

// The lost leads of owner p, each with its reason and the stage it reached.
void PlanDealer::lost_leads(int p, std::vector<SamplePlan>& plans) {
  SampleRng& rng = ctx_.rng;
  const SampleAgent& agent = SAMPLE_AGENTS[size_t(p)];
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < agent.lost_counts[size_t(k)]; ++i) {
      SamplePlan plan = sample_lead(ctx_, p, 6);
      const std::string reason = next_loss_reason(k);
      plan.lost_reason = reason;
      plan.lost_after_stage = rng.pick(furthest_stage_choices(reason));
      plan.steps = sample_calls(ctx_, plan);
      resolve_gaps(ctx_, plan);
      const int64_t span = span_of(plan);
      const std::vector<int64_t>* list = &loss_periods_[k];
      // Agent 4 loses leads only from its own recent list. For the others, 4 percent of the first
      // period's losses come from the last days.
      if (p == 4) list = &newcomer_loss_;
      else if (k == 0 && rng.chance(0.04)) list = &recent_loss_;
      // Lost leads came in more often on a Monday.
      int64_t day = rng.pick(*list);
      for (int tries = 0; tries < 6; ++tries) {
        // A Monday is kept at once and another day with a chance of 0.6; after six redraws the
        // last day stands.
        if (weekday_of_day(ctx_.calendar[size_t(day)]) == 1 || rng.chance(0.6)) break;
        day = rng.pick(*list);
      }
      // Here the drawn day is the arrival, while the anchor is the end of the story. Smaller
      // indices are newer, so day 40 with a span of 6 gives anchor 34, and 0 is the limit.
      plans.push_back(sample_timestamps(ctx_, std::move(plan), SampleAnchor::on_day(std::max<int64_t>(day - span, 0))));
    }
  }
}

}  // namespace

std::vector<SamplePlan> sample_plans(SampleContext& ctx) {
  PlanDealer dealer(ctx);
  std::vector<SamplePlan> plans;
  for (int p = 0; p < int(SAMPLE_AGENTS.size()); ++p) {
    dealer.open_leads(p, plans);
    dealer.enrolled_leads(p, plans);
    dealer.lost_leads(p, plans);
  }

  // Three leads with no owner, in the first stage, that came in 2, 9 and 17 minutes ago.
  for (int64_t minutes : {2, 9, 17}) {
    SamplePlan plan = sample_lead(ctx, std::nullopt, 0);
    plan.arrived_minutes_ago = minutes;
    const SampleAnchor anchor = sample_day(ctx, plan);
    plan.steps = sample_calls(ctx, plan);
    plans.push_back(sample_timestamps(ctx, std::move(plan), anchor));
  }

  // The final order is by arrival, oldest first, and code that derives a lead id from the position
  // relies on it. The stable sort keeps equal instants in dealing order.
  std::stable_sort(plans.begin(), plans.end(),
                   [](const SamplePlan& a, const SamplePlan& b) { return a.times.front() < b.times.front(); });
  return plans;
}

}  // namespace crm::seed
