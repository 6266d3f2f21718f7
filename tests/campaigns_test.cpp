// Campaigns through the core: saving and its refusals, the audience of a segment and its
// preview, starting, the paced batches with their progress, stopping, the limit on a linked
// device, scheduled starts, and a batch that fails.
#include "flow/campaigns.h"
#include "db/settings.h"
#include "flow_fixture.h"

namespace crm::test {
namespace {

// Drives the campaign operations by name through the core and checks both their answers and the
// rows they leave in the database. A test makes families as the audience and a campaign to reach
// them, and campaigns.send then turns that campaign into a campaign_batch job. Time moves only by
// hand: advance shifts the test clock and pass runs one round of background work, so each batch
// can be watched as it adds messages and a campaign.progress event. Saving and sending go through
// the admin, while rows that the operations would refuse to create are inserted directly.
class Campaigns : public Flow {
 protected:
  json save(const json& campaign) { return call("campaigns.save", {{"campaign", campaign}}, admin); }
  // The defaults describe a campaign that can go out to an ordinary family. Given fields replace
  // them key by key, so a test names only what it wants different, such as a blank body or a
  // narrower segment.
  int64_t draft(const json& fields = json::object()) {
    json c = {{"name", "Spring intake"}, {"channel", "sms"}, {"body", "Salom {{name}}"}};
    for (auto& [k, v] : fields.items()) c[k] = v;
    return save(c)["id"].get<int64_t>();
  }
  json campaign(int64_t id) { return call("campaigns.get", {{"id", id}}, admin); }
  // Only outgoing messages count, because replies carry the same campaign_id and would otherwise
  // inflate the number.
  int64_t messages_of(int64_t id) {
    return count("SELECT COUNT(*) FROM messages WHERE campaign_id = ?1 AND direction = 'out'", {id});
  }
  // Filtering on the title leaves out the closing event, whose title starts with "Campaign sent".
  // A campaign of seven batches therefore gives six bodies here.
  std::vector<std::string> progress_bodies(int64_t id) {
    std::vector<std::string> out;
    for (const json& e : query_rows(db(),
                                    "SELECT body FROM events WHERE kind = 'campaign.progress' AND "
                                    "json_extract(data_json, '$.campaign_id') = ?1 AND title = 'Campaign is going out' "
                                    "ORDER BY seq",
                                    {id}))
      out.push_back(e["body"].get<std::string>());
    return out;
  }
  void families(int n, const json& fields = json::object()) {
    for (int i = 0; i < n; ++i) family(fields);
  }
  // Steps one second at a time because a running campaign sends one batch per second; a single
  // jump of the clock followed by one pass would send only one batch. The clock moves before each
  // pass, so work due at the current moment first runs a second later.
  void run_for(int64_t seconds) {
    for (int64_t i = 0; i < seconds; ++i) {
      advance(1);
      pass();
    }
  }
};

TEST_F(Campaigns, RefusalsChangeNothing) {
  families(3);
  const int64_t open = draft();
  // Inserted directly, since campaigns.save drops a status such as "sent" and would store a draft.
  const int64_t sent = insert_row(db(), "campaigns",
                                  {{"name", "Old"}, {"channel", "sms"}, {"status", "sent"}, {"created_at", now_iso()}});
  // This row has no job behind it, so the refusal to delete it must come from its status alone.
  const int64_t sending = insert_row(
      db(), "campaigns", {{"name", "Busy"}, {"channel", "sms"}, {"status", "sending"}, {"created_at", now_iso()}});
  // Each case holds the whole error, the code before the colon and the text after it, so changing
  // either one fails the test.
  struct Case {
    std::string op;
    json args;
    std::string error;
  } cases[] = {
      {"campaigns.save", {{"campaign", "Spring"}}, "invalid: A campaign was expected."},
      {"campaigns.save", {{"campaign", {{"channel", "sms"}}}}, "invalid: Give the campaign a name."},
      {"campaigns.save", {{"campaign", {{"name", "   "}}}}, "invalid: Give the campaign a name."},
      {"campaigns.save", {{"campaign", {{"id", open}, {"name", " \t"}}}}, "invalid: Give the campaign a name."},
      {"campaigns.save", {{"campaign", {{"name", 7}}}}, "invalid: Give the campaign a name."},
      {"campaigns.save",
       {{"campaign", {{"name", "X"}, {"channel", "fax"}}}},
       "invalid: Choose how to send it: the Orrinvale app, SMS or e-mail."},
      {"campaigns.save",
       {{"campaign", {{"name", "X"}, {"status", "scheduled"}}}},
       "invalid: Choose when the campaign should go out."},
      {"campaigns.save",
       {{"campaign", {{"name", "X"}, {"status", "scheduled"}, {"scheduled_at", ""}}}},
       "invalid: Choose when the campaign should go out."},
      {"campaigns.save",
       {{"campaign", {{"name", "X"}, {"status", "scheduled"}, {"scheduled_at", "tomorrow at ten"}}}},
       "invalid: Choose when the campaign should go out."},
      {"campaigns.save",
       {{"campaign", {{"id", open}, {"scheduled_at", "2026-13-01T10:00:00Z"}}}},
       "invalid: Choose when the campaign should go out."},
      {"campaigns.save", {{"campaign", {{"name", "X"}, {"body", 12}}}}, "invalid: `body` must be a text."},
      {"campaigns.save",
       {{"campaign", {{"id", sent}, {"subject", "Hi"}}}},
       "conflict: This campaign has already gone out and cannot be changed."},
      {"campaigns.save", {{"campaign", {{"id", 999}, {"name", "X"}}}}, "not_found: That record no longer exists."},
      {"campaigns.get", {{"id", -1}}, "invalid: `id` is required."},
      {"campaigns.get", {{"id", "1"}}, "invalid: `id` is required."},
      {"campaigns.get", {{"id", 999}}, "not_found: That record no longer exists."},
      {"campaigns.cancel", {{"id", open}}, "invalid: Only a campaign that is scheduled or going out can be stopped."},
      {"campaigns.cancel", {{"id", sent}}, "invalid: Only a campaign that is scheduled or going out can be stopped."},
      {"campaigns.cancel", {{"id", 1.5}}, "invalid: `id` is required."},
      {"campaigns.cancel", {{"id", 999}}, "not_found: That record no longer exists."},
      {"campaigns.delete", {{"id", sending}}, "conflict: Stop the campaign before deleting it."},
      {"campaigns.delete", json::object(), "invalid: `id` is required."},
      {"campaigns.send", {{"id", sent}}, "conflict: This campaign has already gone out."},
      {"campaigns.send", {{"id", 999}}, "not_found: That record no longer exists."},
  };
  // Whole rows are compared rather than a count, so a refused save that had already written one
  // field would show. The snapshot is taken after the three campaigns exist.
  const auto before = query_rows(db(), "SELECT * FROM campaigns ORDER BY id");
  const int64_t events = count("SELECT COUNT(*) FROM events");
  for (const Case& c : cases) {
    EXPECT_EQ(call_error(c.op, c.args, admin), c.error) << c.op << " " << c.args.dump();
    // Checked after each case, not once at the end, so that a failure names the arguments that
    // caused the write.
    EXPECT_EQ(query_rows(db(), "SELECT * FROM campaigns ORDER BY id"), before) << c.args.dump();
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), events);
}

// The caller tries to plant a status, statistics and a creator. None of them may be stored: the
// creator comes from the session and the statistics are counted. An id of 0 creates a new campaign
// instead of looking for an existing one.
TEST_F(Campaigns, SaveKeepsItsFieldsAndNeverSends) {
  families(2);
  // A status other than draft or scheduled is dropped, a segment that is no object is emptied.
  json c = save({{"name", "Spring"},
                 {"status", "sent"},
                 {"segment", "everyone"},
                 {"stats", {{"sent", 9}}},
                 {"created_by", 99},
                 {"id", 0}});
  EXPECT_EQ(c["status"], "draft");
  // No channel was given, so this is the default for a new campaign.
  EXPECT_EQ(c["channel"], "app");
  EXPECT_EQ(c["body"], "");
  EXPECT_EQ(c["segment"], json::object());
  EXPECT_EQ(c["created_by"], admin_id);
  EXPECT_EQ(c["created_by_name"], query_text(db(), "SELECT full_name FROM users WHERE id = ?1", {admin_id}).value());
  EXPECT_EQ(c["stats"]["recipients"], 2);  // a draft counts its audience now
  EXPECT_EQ(c["stats"]["sent"], 0);
  // Read before the later saves in this test, which would put newer events on top.
  const json saved_event = last_event();
  EXPECT_EQ(saved_event["title"], "Campaign saved");
  EXPECT_EQ(saved_event["data"], json({{"campaign_id", c["id"]}}));

  // Only the given fields change; a moment is stored in UTC with whole seconds.
  const int64_t id = c["id"];
  json edited = save({{"id", id}, {"subject", "Open day"}});
  EXPECT_EQ(edited["subject"], "Open day");
  EXPECT_EQ(edited["name"], "Spring");
  // The surrounding spaces are trimmed, 10:30 at +05:00 becomes 05:30 UTC, and the quarter second
  // is dropped.
  edited = save({{"id", id}, {"status", "scheduled"}, {"scheduled_at", " 2026-12-09T10:30:00.250+05:00 "}});
  EXPECT_EQ(edited["status"], "scheduled");
  EXPECT_EQ(edited["scheduled_at"], "2026-12-09T05:30:00Z");
  // An explicit null clears the stored moment, whereas leaving the field out would keep it.
  edited = save({{"id", id}, {"status", "draft"}, {"scheduled_at", nullptr}});
  EXPECT_EQ(edited["status"], "draft");
  EXPECT_TRUE(edited["scheduled_at"].is_null());
  // Scheduling alone queues nothing. The job appears only when the campaign starts, either by
  // campaigns.send or by a pass that finds it due.
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs"), 0);
  // The list is open to an agent, although the saves above were made by the admin.
  EXPECT_EQ(call("campaigns.list", json::object(), agent).size(), 1u);
}

// Each matched family is either reachable or excluded for exactly one reason, so the counts must
// add up to the number matched. For SMS that is 3 excluded and 10 reachable (one low score and
// nine high ones), 13 in all.
TEST_F(Campaigns, PreviewCountsAddUp) {
  // One family of each kind an SMS cannot reach, and reachable ones with their scores.
  family({{"do_not_contact", true}, {"app_installed", false}});
  // A phone made only of spaces counts as no address.
  family({{"phone", "  "}});
  family({{"consent_sms", false}});
  const int64_t low = family({{"score", 20}});
  // Nine families share the top score, one more than the sample holds, so the order among equal
  // scores is tested too.
  std::vector<int64_t> best;
  for (int i = 0; i < 9; ++i) best.push_back(family({{"score", 80}}));
  const json p = call("campaigns.preview", {{"channel", "sms"}, {"segment", json::object()}}, agent);
  EXPECT_EQ(p["matched"], 13);
  EXPECT_EQ(p["reachable"], 10);
  EXPECT_EQ(p["excluded"], json({{"no_consent", 1}, {"no_app", 0}, {"do_not_contact", 1}, {"no_address", 1}}));
  // The sum is checked apart from the single counts, so the rule stays visible if the families
  // above are changed.
  const int64_t excluded = p["excluded"]["no_consent"].get<int64_t>() + p["excluded"]["no_app"].get<int64_t>() +
                           p["excluded"]["do_not_contact"].get<int64_t>() + p["excluded"]["no_address"].get<int64_t>();
  EXPECT_EQ(p["matched"].get<int64_t>(), p["reachable"].get<int64_t>() + excluded);
  ASSERT_EQ(p["sample"].size(), 8u);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(p["sample"][i]["id"], best[i]);  // best score first, then lowest id
  EXPECT_EQ(p["sample"][0]["stage_key"], "new");                            // full lead records
  for (const json& s : p["sample"]) EXPECT_NE(s["id"], low);

  // On the app the family without it and the one who asked not to be written to count apart.
  const json app = call("campaigns.preview", {{"channel", "app"}, {"segment", "not an object"}}, agent);
  // The first family lacks the app and also asked not to be contacted. It is counted once, under
  // do_not_contact, which is why no_app stays 0 and 13 - 1 = 12 are reachable. The segment given
  // as a text is treated as empty and matches everyone.
  EXPECT_EQ(app["excluded"], json({{"no_consent", 0}, {"no_app", 0}, {"do_not_contact", 1}, {"no_address", 0}}));
  EXPECT_EQ(app["reachable"], 12);
  // By e-mail only the address and its consent count; a blank of no-break spaces is no address.
  family({{"email", "\xC2\xA0 "}, {"phone", ""}});
  // Consent to SMS is refused here as well, but only the e-mail consent may count on this channel,
  // so this family adds exactly one to no_consent.
  family({{"consent_email", false}, {"consent_sms", false}});
  const json email = call("campaigns.preview", {{"channel", "email"}, {"segment", json::object()}}, agent);
  EXPECT_EQ(email["excluded"], json({{"no_consent", 1}, {"no_app", 0}, {"do_not_contact", 1}, {"no_address", 1}}));
  // 15 families now match. One asked not to be contacted, one has a blank address and one refused
  // e-mail, which leaves 12. The families with a blank phone or no SMS consent are reachable here.
  EXPECT_EQ(email["reachable"], 12);
  EXPECT_EQ(call_error("campaigns.preview", {{"channel", "post"}}, agent),
            "invalid: Choose how to send it: the Orrinvale app, SMS or e-mail.");
}

// Three families differ in temperature, stage, source, contact date and app, so that each segment
// key picks out a known number of them.
TEST_F(Campaigns, SegmentKeysNarrowTheAudience) {
  const int64_t other_source = insert_row(db(), "sources", {{"key", "telegram"}, {"name", "Telegram"}});
  family({{"temperature", "hot"},
          {"tags", {"ielts", "evening"}},
          {"course_id", course_id},
          {"source_id", source_id},
          {"owner_id", agent_id},
          {"last_contact_at", days_ago(20)}});
  family({{"temperature", "cold"},
          {"stage_id", stage_ids["trial"]},
          {"source_id", other_source},
          {"app_installed", false},
          {"last_contact_at", days_ago(3)}});
  const int64_t broken_tags = family({{"temperature", "warm"}, {"stage_id", stage_ids["lost"]}});
  // Unreadable tags must count as no tags. If they made the query fail, one damaged lead would
  // block each campaign that filters by tag.
  execute_sql(db(), "UPDATE leads SET tags_json = 'not json' WHERE id = ?1", {broken_tags});
  // This lead points at a stage that does not exist and must never match, so 3 is the highest
  // count in the table below.
  raw_lead({{"full_name", "No stage"}, {"stage_id", 9999}});
  // Keys inside a segment narrow together, while the values of one key are alternatives. Values of
  // the wrong type are skipped: {"new", 5, "trial"} matches as new or trial and gives 2. An
  // inactive_days that is zero, negative, fractional or a text is ignored, so all 3 match. With
  // 14, the family contacted 20 days ago and the one never contacted match, and the one from 3
  // days ago does not. The huge value must not overflow into a wrong date.
  struct Case {
    json segment;
    int64_t matched;
  } cases[] = {
      {json::object(), 3},  // every lead that has a stage, open, won or lost
      {{{"stage_keys", json::array()}}, 3},
      {{{"stage_keys", {"nowhere"}}}, 0},
      {{{"stage_keys", {"new", 5, "trial"}}}, 2},
      {{{"source_keys", {"instagram"}}}, 1},
      {{{"temperatures", {"hot", "cold"}}}, 2},
      {{{"tags", {"evening"}}}, 1},
      {{{"tags", {"even"}}}, 0},
      {{{"course_ids", {course_id, "x"}}}, 1},
      {{{"owner_ids", {agent_id}}}, 1},
      {{{"app_installed", false}}, 1},
      {{{"app_installed", nullptr}}, 3},
      {{{"inactive_days", 14}}, 2},  // never contacted, or 14 days ago or earlier
      {{{"inactive_days", 0}}, 3},
      {{{"inactive_days", -3}}, 3},
      {{{"inactive_days", 2.5}}, 3},
      {{{"inactive_days", "14"}}, 3},
      {{{"inactive_days", 9000000000000000000}}, 1},  // only the family never contacted
      {{{"temperatures", {"hot", "cold"}}, {"inactive_days", 14}, {"app_installed", true}}, 1},
  };
  for (const Case& c : cases) {
    // Called directly instead of through campaigns.preview, as the function behind the operation
    // gives the matched count and the reasons as plain fields.
    const Audience a = campaign_audience(db(), c.segment, "email");
    EXPECT_EQ(a.matched, c.matched) << c.segment.dump();
    EXPECT_EQ(a.matched, a.reachable_count + a.no_consent + a.no_app + a.do_not_contact + a.no_address);
  }
  // An audience of nobody still answers an empty array for the sample, not null.
  const json none = call("campaigns.preview", {{"channel", "app"}, {"segment", {{"stage_keys", {"nowhere"}}}}}, agent);
  EXPECT_EQ(none["matched"], 0);
  EXPECT_EQ(none["sample"], json::array());
}

// The expected sizes fit a fourteenth of the audience, rounded up and held between 2 and 40. So 28
// gives 2 and 29 gives 3, 200 / 14 = 14.3 gives 15, and 561 would give 41 but stops at 40. The
// cases sit on both sides of each step.
TEST_F(Campaigns, BatchSizeFollowsTheAudience) {
  for (auto [n, size] : std::vector<std::pair<int64_t, int64_t>>{
           {1, 2}, {14, 2}, {15, 2}, {28, 2}, {29, 3}, {200, 15}, {560, 40}, {561, 40}, {1000, 40}})
    EXPECT_EQ(campaign_batch_size(n), size) << n;
}

// Follows one campaign from start to finish. The fifteenth family has not agreed to SMS, so it
// must be missing from the total, the job and the messages.
TEST_F(Campaigns, FourteenFamiliesGoOutTwoBySecond) {
  families(14);
  family({{"consent_sms", false}});
  const int64_t tmpl = insert_row(db(), "templates",
                                  {{"name", "Open day"},
                                   {"channel", "sms"},
                                   {"body", "Salom {{name}}, open day!"},
                                   {"usage_count", 4},
                                   {"created_at", now_iso()},
                                   {"updated_at", now_iso()}});
  // The body is blank on purpose: only then is the template's text needed at the start.
  const int64_t id = draft({{"body", "  "}, {"template_id", tmpl}});
  json started = call("campaigns.send", {{"id", id}}, admin);
  EXPECT_EQ(started["status"], "sending");
  EXPECT_EQ(started["body"], "Salom {{name}}, open day!");  // the template's raw text became the campaign's
  EXPECT_EQ(started["stats"]["recipients"], 14);
  // One start counts as one use of the template, from 4 to 5, whatever the number of recipients.
  // The last line of the test checks that the batches added nothing more.
  EXPECT_EQ(count("SELECT usage_count FROM templates WHERE id = ?1", {tmpl}), 5);
  const json start_event = last_event();
  EXPECT_EQ(start_event["title"], "Campaign started: Spring intake");
  EXPECT_EQ(start_event["body"], "14 recipients");
  const json job = query_row(db(), "SELECT * FROM jobs WHERE kind = 'campaign_batch'");
  EXPECT_EQ(job["payload"]["batch"], 2);
  EXPECT_EQ(job["payload"]["total"], 14);
  // The recipients are fixed in the job at the start, so families added later do not join a
  // campaign that is already going out.
  EXPECT_EQ(job["payload"]["lead_ids"].size(), 14u);
  // The status changes at the start, so a second send is refused even before the first message is
  // queued. Otherwise each family could receive the text twice.
  EXPECT_EQ(call_error("campaigns.send", {{"id", id}}, admin), "conflict: This campaign has already gone out.");

  std::vector<int64_t> queued_each_pass;
  // Seven passes are enough for 14 families at two a pass. The three extra ones show that nothing
  // is sent after the end.
  for (int i = 0; i < 10; ++i) {
    pass();
    queued_each_pass.push_back(messages_of(id));
    advance(1);
  }
  EXPECT_EQ(queued_each_pass, (std::vector<int64_t>{2, 4, 6, 8, 10, 12, 14, 14, 14, 14}));
  // The seventh batch finishes the campaign and reports that with its own event, so "14 of 14"
  // never appears.
  EXPECT_EQ(progress_bodies(id),
            (std::vector<std::string>{"2 of 14", "4 of 14", "6 of 14", "8 of 14", "10 of 14", "12 of 14"}));
  const json done = query_row(db(),
                              "SELECT * FROM events WHERE kind = 'campaign.progress' AND title LIKE 'Campaign sent%' "
                              "ORDER BY seq DESC LIMIT 1");
  EXPECT_EQ(done["title"], "Campaign sent: Spring intake");
  EXPECT_EQ(done["body"], "14 messages");
  EXPECT_EQ(done["user_id"], admin_id);
  EXPECT_EQ(done["data"]["done"], true);
  // Exactly one notice, so the passes after the end do not announce the finish again.
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM notices WHERE user_id = ?1 AND title = 'Campaign sent: Spring intake'", {admin_id}),
      1);
  const json sent = campaign(id);
  EXPECT_EQ(sent["status"], "sent");
  EXPECT_FALSE(sent["sent_at"].is_null());
  EXPECT_EQ(sent["stats"]["recipients"], 14);
  // A lower bound, which allows up to two of the 14 messages not to count as sent at this moment.
  // The exact number of messages is checked on the next line.
  EXPECT_GE(sent["stats"]["sent"].get<int64_t>(), 12);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE campaign_id = ?1 AND body LIKE 'Salom %, open day!'", {id}), 14);
  EXPECT_EQ(count("SELECT usage_count FROM templates WHERE id = ?1", {tmpl}), 5);
}

TEST_F(Campaigns, StartRefusesWhatCannotGoOut) {
  const int64_t nobody = draft({{"segment", {{"stage_keys", {"nowhere"}}}}});
  const int64_t blank = draft({{"body", " "}});
  // campaigns.save refuses this channel, so the row has to be inserted directly. It gives no
  // status and relies on the column's default being draft, as the loop below expects.
  const int64_t no_channel =
      insert_row(db(), "campaigns", {{"name", "Odd"}, {"channel", "fax"}, {"body", "Hi"}, {"created_at", now_iso()}});
  // With one reachable family, the blank and e-mail campaigns are refused for their own reasons
  // and not because the audience is empty.
  family();
  const int64_t email = draft({{"channel", "email"}});
  // Switched off only after the draft is saved, since the setting must be checked when the
  // campaign starts.
  put_setting(db(), "channels", {{"email", {{"enabled", false}}}});
  struct Case {
    int64_t id;
    std::string error;
  } cases[] = {
      {nobody, "invalid: Nobody in this audience can be reached on this channel."},
      {blank, "invalid: Write the message first."},
      {no_channel, "invalid: Choose how to send it: the Orrinvale app, SMS or e-mail."},
      {email, "invalid: E-mail is switched off in Settings."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call_error("campaigns.send", {{"id", c.id}}, admin), c.error);
    // A refused start leaves a draft, so the campaign can be corrected and sent again.
    EXPECT_EQ(query_text(db(), "SELECT status FROM campaigns WHERE id = ?1", {c.id}), "draft");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs"), 0);
}

TEST_F(Campaigns, AStopAfterThreeBatchesSendsNoMore) {
  families(14);
  const int64_t id = draft();
  call("campaigns.send", {{"id", id}}, admin);
  // Three passes at two families each make the 6 messages expected below, with 8 families still
  // waiting.
  for (int i = 0; i < 3; ++i) {
    pass();
    advance(1);
  }
  EXPECT_EQ(messages_of(id), 6);
  const json stopped = call("campaigns.cancel", {{"id", id}}, admin);
  EXPECT_EQ(stopped["status"], "cancelled");
  EXPECT_EQ(last_event()["title"], "Campaign stopped");
  // Four more passes would have finished the campaign, so ten are plenty to reveal a batch that
  // survived the stop.
  run_for(10);
  EXPECT_EQ(messages_of(id), 6);
  // The waiting batch must be closed too, not merely left without effect.
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE kind = 'campaign_batch' AND done = 0"), 0);
  // The messages already queued left as usual and keep counting.
  EXPECT_EQ(campaign(id)["stats"]["recipients"], 14);
  EXPECT_EQ(campaign(id)["stats"]["sent"], 6);
  EXPECT_EQ(call_error("campaigns.save", {{"campaign", {{"id", id}, {"name", "Again"}}}}, admin),
            "conflict: This campaign has already gone out and cannot be changed.");
  // A stopped campaign can be deleted; its messages stay.
  EXPECT_TRUE(call("campaigns.delete", {{"id", id}}, admin).is_null());
  // The messages keep their campaign_id after the campaign's row is gone, so the families' history
  // stays whole.
  EXPECT_EQ(messages_of(id), 6);
}

// Tests both sides of the limit: 200 families go out and 201 are refused while the device is
// linked.
TEST_F(Campaigns, ALinkedDeviceTakesAtMostTwoHundredFamilies) {
  families(200);
  const int64_t id = draft();
  const int64_t too_many = draft();
  // The active flag in this row is what makes the device count as linked; setting it to 0 below
  // lifts the limit.
  execute_sql(db(), "INSERT OR REPLACE INTO sync_control (id, active, pulling) VALUES (1, 1, 0)");
  EXPECT_EQ(call("campaigns.send", {{"id", id}}, admin)["stats"]["recipients"], 200);
  family();
  EXPECT_EQ(call_error("campaigns.send", {{"id", too_many}}, admin),
            "invalid: This campaign would reach 201 families; a campaign from this app reaches at most 200 for now. "
            "Narrow the audience.");
  EXPECT_EQ(query_text(db(), "SELECT status FROM campaigns WHERE id = ?1", {too_many}), "draft");
  // Unlinked, the same audience goes.
  execute_sql(db(), "UPDATE sync_control SET active = 0");
  EXPECT_EQ(call("campaigns.send", {{"id", too_many}}, admin)["stats"]["recipients"], 201);
  // Looked up by campaign, because the first campaign has a job of its own in the same table.
  const json job =
      query_row(db(), "SELECT * FROM jobs WHERE json_extract(payload_json, '$.campaign_id') = ?1", {too_many});
  // 201 / 14 is about 14.4, rounded up to 15 per batch.
  EXPECT_EQ(job["payload"]["batch"], 15);
}

TEST_F(Campaigns, ScheduledCampaignsStartWhenDue) {
  families(3);
  // Three scheduled campaigns meet the first pass: one due in two seconds, one overdue with nobody
  // to reach, and one overdue but stopped. Saving a moment in the past is accepted.
  const int64_t due = draft({{"status", "scheduled"}, {"scheduled_at", iso_from_epoch(clock_ + 2)}});
  const int64_t empty = draft({{"status", "scheduled"},
                               {"scheduled_at", iso_from_epoch(clock_ - 60)},
                               {"segment", {{"stage_keys", {"nowhere"}}}}});
  const int64_t stopped = draft({{"status", "scheduled"}, {"scheduled_at", iso_from_epoch(clock_ - 60)}});
  // Must come before the first pass, which would otherwise start this overdue campaign.
  call("campaigns.cancel", {{"id", stopped}}, admin);
  EXPECT_EQ(campaign(due)["stats"]["recipients"], 3);

  // pass returns what the background work reported as errors. The failed start is reported there
  // and does not break off the test.
  const std::string err = pass();
  EXPECT_NE(err.find("[crm] scheduled campaign: invalid: Nobody in this audience can be reached on this channel."),
            std::string::npos)
      << err;
  // Going back to draft also keeps the failure from repeating on each pass, which is why the next
  // pass returns an empty text.
  EXPECT_EQ(campaign(empty)["status"], "draft");
  // Its creator hears of it.
  const json notice = query_row(db(), "SELECT * FROM notices ORDER BY id DESC LIMIT 1");
  EXPECT_EQ(notice["user_id"], admin_id);
  EXPECT_EQ(notice["title"], "Scheduled campaign not sent: Spring intake");
  EXPECT_EQ(notice["body"], "Nobody in this audience can be reached on this channel.");
  EXPECT_EQ(campaign(due)["status"], "scheduled");
  EXPECT_EQ(campaign(stopped)["status"], "cancelled");

  advance(2);
  EXPECT_EQ(pass(), "");
  EXPECT_EQ(campaign(due)["status"], "sending");
  // Three families need two batches of 2 and 1, and the seconds here leave room for both.
  run_for(3);
  EXPECT_EQ(campaign(due)["status"], "sent");
  EXPECT_EQ(messages_of(due), 3);
  EXPECT_EQ(messages_of(stopped), 0);
}

// The audience of a draft is counted afresh on each read, while a started campaign keeps the
// number it started with. The same three new families must therefore change one count and not the
// other.
TEST_F(Campaigns, ADraftCountsNowAndASentOneKeepsItsCount) {
  families(4);
  const int64_t id = draft();
  EXPECT_EQ(campaign(id)["stats"]["recipients"], 4);
  call("campaigns.send", {{"id", id}}, admin);
  // Added after the start but before the first batch, the moment at which a recount would go
  // wrong.
  families(3);
  run_for(6);
  json stats = campaign(id)["stats"];
  EXPECT_EQ(stats["recipients"], 4);
  // Each of the four messages has reached one of the two final outcomes by now. Which one may
  // vary, so only the sum is fixed.
  EXPECT_EQ(stats["delivered"].get<int64_t>() + stats["failed"].get<int64_t>(), 4);
  // Two replies of one family count once.
  const int64_t lead = query_int(db(), "SELECT lead_id FROM messages WHERE campaign_id = ?1 LIMIT 1", {id});
  for (int i = 0; i < 2; ++i)
    raw_message({{"lead_id", lead}, {"direction", "in"}, {"status", "received"}, {"campaign_id", id}});
  EXPECT_EQ(campaign(id)["stats"]["replied"], 1);
  // A new draft sees the 4 earlier families and the 3 added later.
  const int64_t later = draft();
  EXPECT_EQ(campaign(later)["stats"]["recipients"], 7);
}

// Failures are made by a trigger, as a full disk would make them.
TEST_F(Campaigns, AFailingBatchIsTriedAgainAndAtLastStopsItsCampaign) {
  families(4);
  const int64_t id = draft();
  call("campaigns.send", {{"id", id}}, admin);
  // Recording progress is part of the batch, so blocking that insert has to undo the messages
  // queued by the same try.
  db().exec_batch(
      "CREATE TEMP TRIGGER no_progress BEFORE INSERT ON events WHEN NEW.kind = 'campaign.progress' BEGIN SELECT "
      "RAISE(ABORT, 'disk is full'); END;");
  // Two failures stay one short of the three that stop a campaign, so it can still recover.
  for (int i = 0; i < 2; ++i) {
    const std::string err = pass();
    EXPECT_NE(err.find("[crm] campaign_batch: "), std::string::npos) << err;
    advance(1);
  }
  // Nothing of the failed tries stays, and the campaign still waits to go out.
  EXPECT_EQ(messages_of(id), 0);
  EXPECT_EQ(campaign(id)["status"], "sending");
  db().exec_batch("DROP TRIGGER no_progress;");
  // Four families need two batches, which now succeed from the start of the list.
  run_for(3);
  EXPECT_EQ(messages_of(id), 4);
  EXPECT_EQ(campaign(id)["status"], "sent");
  // The failed tries left no progress behind, so "2 of 4" appears once.
  EXPECT_EQ(progress_bodies(id), (std::vector<std::string>{"2 of 4"}));

  // Three failures in a row stop the campaign and tell its creator.
  const int64_t other = draft({{"name", "Autumn"}});
  // Has to come before the trigger, because starting the campaign inserts a campaign_batch job
  // itself.
  call("campaigns.send", {{"id", other}}, admin);
  // Blocks new batch jobs, not messages. The first batch covers only two of four families and
  // fails when it queues the job for the rest, which takes its own messages back as well.
  db().exec_batch(
      "CREATE TEMP TRIGGER no_messages BEFORE INSERT ON jobs WHEN NEW.kind = 'campaign_batch' BEGIN SELECT "
      "RAISE(ABORT, 'disk is full'); END;");
  // Long enough for the three tries that stop the campaign, with time left to show that nothing
  // follows.
  run_for(5);
  EXPECT_EQ(campaign(other)["status"], "cancelled");
  EXPECT_EQ(messages_of(other), 0);
  // No open job may remain, or the stopped campaign would be tried again.
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE kind = 'campaign_batch' AND done = 0"), 0);
  const json notice = query_row(db(), "SELECT * FROM notices ORDER BY id DESC LIMIT 1");
  EXPECT_EQ(notice["user_id"], admin_id);
  EXPECT_EQ(notice["title"], "Campaign stopped: Autumn");
  // The notice carries the database's own message, so the creator learns the cause and not only
  // that sending stopped.
  EXPECT_NE(notice["body"].get<std::string>().find("disk is full"), std::string::npos) << notice["body"];
}

}  // namespace
}  // namespace crm::test
