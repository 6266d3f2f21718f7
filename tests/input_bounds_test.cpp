// What the desk and the engine refuse of what people send: money beyond any centre's sums,
// texts longer than anyone types, fields of the wrong type on the engine's records, and search
// texts the index cannot take. Each refusal names the field and stores nothing.
#include <gtest/gtest.h>

#include <limits>

#include "db/limits.h"
#include "db/text.h"
#include "flow_fixture.h"

namespace crm {
namespace {

// Adds two records to the shared fixture, each made on first use, so tests that need neither
// create neither. GoogleTest builds a new fixture object for each test, so the ids are not carried
// from one test to the next.
class InputBounds : public test::Flow {
 protected:
  // An automation and a campaign to change, for the saves that name an existing record.
  int64_t automation_id() {
    // Null means not made yet. The first call saves the automation and keeps its id; later calls
    // return the same id without saving again, so several cases can change one record.
    if (automation_.is_null())
      automation_ = call("automations.save", {{"automation", {{"name", "Welcome"}}}}, admin)["id"];
    return automation_.get<int64_t>();
  }
  int64_t campaign_id() {
    if (campaign_.is_null()) campaign_ = call("campaigns.save", {{"campaign", {{"name", "Spring"}}}}, admin)["id"];
    return campaign_.get<int64_t>();
  }

  // These hold the ids alone, not the saved records.
  json automation_, campaign_;
};

// The bounds themselves are taken everywhere a money value, a course's length or a stage's chance
// comes in; one over either end is refused, naming the field.
TEST_F(InputBounds, NumbersUpToTheirBoundsAndNoFurther) {
  const int64_t lead = raw_lead({{"full_name", "Priced"}});
  const int64_t stage = stage_ids["new"];
  // Money refusals end with the currency after the upper bound; the course length and stage chance
  // rows leave the unit empty.
  const std::string so_m = " so'm";
  // One row for each way a bounded number comes in. lo and hi are both allowed values, and field
  // is the name the refusal must carry, which is the inner key and not the path to it.
  struct Place {
    std::string name;
    // Takes json and not an integer, so the same builder can carry an unsigned value or a floating
    // one that no int64_t could hold.
    std::function<json(json)> args;  // the arguments with the value given
    std::string op, field;
    int64_t lo, hi;
    std::string unit;
  } places[] = {
      {"new lead",
       [](json v) {
         return json{{"lead", {{"full_name", "Rich"}, {"value", v}}}};
       },
       "leads.create", "value", -kMaxMoney, kMaxMoney, so_m},
      {"lead change",
       [&](json v) {
         return json{{"id", lead}, {"patch", {{"value", v}}}};
       },
       "leads.update", "value", -kMaxMoney, kMaxMoney, so_m},
      {"imported row",
       [](json v) {
         return json{{"rows", {{{"full_name", "Sheet"}, {"value", v}}}}};
       },
       "leads.import", "value", -kMaxMoney, kMaxMoney, so_m},
      {"course price",
       [](json v) {
         return json{{"course", {{"name", "Gold"}, {"price", v}}}};
       },
       "catalog.save_course", "price", -kMaxMoney, kMaxMoney, so_m},
      {"source cost",
       [](json v) {
         return json{{"source", {{"name", "Radio"}, {"monthly_cost", v}}}};
       },
       "catalog.save_source", "monthly_cost", -kMaxMoney, kMaxMoney, so_m},
      {"course length",
       [](json v) {
         return json{{"course", {{"name", "Long"}, {"duration_months", v}}}};
       },
       "catalog.save_course", "duration_months", 0, kMaxCourseMonths, ""},
      {"stage chance",
       [&](json v) {
         return json{{"stage", {{"id", stage}, {"probability", v}}}};
       },
       "catalog.save_stage", "probability", 0, kMaxProbability, ""},
  };
  for (const Place& p : places) {
    // The whole message is compared, so a refusal for another reason or under another field's name
    // does not pass.
    const std::string refusal = "invalid: `" + p.field + "` must lie between " + std::to_string(p.lo) + " and " +
                                std::to_string(p.hi) + p.unit + ".";
    // An empty error text means the call was accepted: both ends belong to the range.
    for (int64_t at : {p.lo, p.hi}) EXPECT_EQ(call_error(p.op, p.args(at), admin), "") << p.name << " " << at;
    // One past each end, then the extremes of the number types. The unsigned maximum matters most:
    // cast to int64_t it becomes -1, which lies inside the money range and would be stored. 1e19
    // is a floating value above the int64_t maximum of about 9.2e18, so it has to be refused
    // before any conversion.
    for (const json& over :
         {json(p.hi + 1), json(p.lo - 1), json(std::numeric_limits<int64_t>::max()),
          json(std::numeric_limits<uint64_t>::max()), json(std::numeric_limits<int64_t>::min()), json(1e19)})
      EXPECT_EQ(call_error(p.op, p.args(over), admin), refusal) << p.name << " " << over.dump();
  }
  // The accepted calls above did store the bound itself, so the comparison is strictly greater.
  // These counts show that no refused value reached a table by any of the ways in.
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads WHERE value > ?1", {kMaxMoney}), 0);
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM courses WHERE price > ?1 OR duration_months > ?2", {kMaxMoney, kMaxCourseMonths}), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sources WHERE monthly_cost > ?1", {kMaxMoney}), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM stages WHERE probability NOT BETWEEN 0 AND ?1", {kMaxProbability}), 0);
}

// Rows written before the bound (or by hand) still sum without overflowing: the overview's
// pipeline and the assistant's answer on it stay whole numbers of the right sign.
TEST_F(InputBounds, SumsOfValuesFromBeforeTheBoundDoNotOverflow) {
  // These values are ones the save calls refuse. Two of them already add up to more than an
  // int64_t holds, so a plain sum fails with the second row.
  for (int i = 0; i < 3; ++i) raw_lead({{"full_name", "Huge"}, {"value", std::numeric_limits<int64_t>::max()}});
  // The same values in the lost stage, for sums made over lost leads; they must not add to the
  // pipeline below.
  for (int i = 0; i < 2; ++i)
    raw_lead({{"full_name", "Gone"}, {"value", std::numeric_limits<int64_t>::max()}, {"stage_id", stage_ids["lost"]}});
  const json overview = call("reports.overview", json::object(), admin);
  const json& pipeline = overview["kpis"]["pipeline_value"];
  // Each value is held to kMaxMoney before it is added, so the three open leads give three times
  // the bound and the two lost ones nothing.
  EXPECT_EQ(pipeline["value"], 3 * kMaxMoney) << pipeline.dump();
  // A sum that wrapped round would show as a negative day.
  for (const json& day : pipeline["spark"]) EXPECT_GE(day.get<int64_t>(), 0) << pipeline.dump();
  // Only that an answer comes is checked here, not its figures or wording.
  for (const char* question :
       {"What is in the pipeline?", "What is the forecast this month?", "Why did we lose leads?"})
    EXPECT_EQ(call_error("ai.ask", {{"text", question}}, admin), "") << question;
}

// A course's length and a stage's chance from before their bounds are held to them where they
// multiply a value: the products and their sums stay whole numbers, and no answer fails.
TEST_F(InputBounds, ProductsOfValuesFromBeforeTheBoundsDoNotOverflow) {
  // The lead values, the stage's chance and the course's length all go in past the save calls,
  // which hold them to their bounds. Each product below would overflow if any calculation took the
  // stored lead value as it stands.
  const int64_t huge = std::numeric_limits<int64_t>::max();
  execute_sql(db(), "UPDATE stages SET probability = 100000 WHERE id = ?1", {stage_ids["new"]});
  execute_sql(db(), "UPDATE courses SET duration_months = 100000 WHERE id = ?1", {course_id});
  for (int i = 0; i < 10; ++i) {
    raw_lead({{"full_name", "Open"}, {"value", huge}});
    // The won leads carry an owner and a course because an agent's revenue multiplies the value by
    // the course's months. Their stage changed 2 * 86400 seconds, two days, before the fixture's
    // fixed clock.
    raw_lead({{"full_name", "Won"},
              {"value", huge},
              {"stage_id", stage_ids["enrolled"]},
              {"owner_id", agent_id},
              {"course_id", course_id},
              {"stage_changed_at", iso_from_epoch(test::kFixedNow - 2 * 86400)}});
  }
  for (const char* question : {"What is the forecast this month?", "How is the team doing?"})
    EXPECT_EQ(call_error("ai.ask", {{"text", question}}, admin), "") << question;
  const json card = call("ai.agent", {{"user_id", agent_id}}, admin);
  // Both factors are held to their bounds before multiplying: ten won leads at kMaxMoney for
  // kMaxCourseMonths each, not for the 100000 months stored.
  EXPECT_EQ(card["metrics"]["revenue"], 10 * kMaxMoney * kMaxCourseMonths) << card["metrics"].dump();
  const json team = call("ai.team", json::object(), admin);
  // The team's total equals the one agent's figure, since all ten won leads belong to that agent.
  EXPECT_EQ(team["totals"]["revenue"], 10 * kMaxMoney * kMaxCourseMonths) << team["totals"].dump();
  const json forecast = call("reports.overview", json::object(), admin)["forecast"];
  // Of the twenty leads ten weigh in here, each at the full money bound and without the course's
  // months. The stored chance of 100000 must not multiply the figure any further.
  EXPECT_EQ(forecast["expected_revenue"], 10 * kMaxMoney) << forecast.dump();
}

// Every short text people type stops at kMaxShortText characters (counted as characters, not
// bytes) and every body at kMaxLongText; one more is refused with the field's name.
TEST_F(InputBounds, TextsUpToTheirLengthAndNoFurther) {
  // The lead, task and template exist beforehand because the update cases below need an id to
  // change.
  const int64_t lead = raw_lead({{"full_name", "Texts"}});
  const int64_t task = call("tasks.create", {{"task", {{"title", "Call"}, {"lead_id", lead}}}}, admin)["id"];
  const int64_t tmpl =
      call("templates.save", {{"template", {{"name", "T"}, {"channel", "sms"}, {"body", "Hi"}}}}, admin)["id"];
  // One row for each text field: the call, a builder that puts the text in its place, the name the
  // refusal uses and the greatest length in characters.
  struct Field {
    std::string op;
    std::function<json(const std::string&)> args;
    std::string field;
    size_t max;
  } fields[] = {
      {"automations.save",
       [](auto t) {
         return json{{"automation", {{"name", t}}}};
       },
       "name", kMaxShortText},
      {"automations.save",
       [&](auto t) {
         // The id is asked for inside the builder, so the automation is made when the first case
         // that needs it runs.
         return json{{"automation", {{"id", automation_id()}, {"description", t}}}};
       },
       "description", kMaxShortText},
      {"automations.save",
       [&](auto t) {
         // For a text inside a list of actions the refusal names the inner key alone, `title`,
         // without the list or the position.
         return json{{"automation", {{"id", automation_id()}, {"actions", {{{"type", "create_task"}, {"title", t}}}}}}};
       },
       "title", kMaxShortText},
      {"automations.save",
       [&](auto t) {
         return json{{"automation", {{"id", automation_id()}, {"actions", {{{"type", "add_note"}, {"text", t}}}}}}};
       },
       "text", kMaxLongText},
      {"campaigns.save",
       [](auto t) {
         return json{{"campaign", {{"name", t}}}};
       },
       "name", kMaxShortText},
      {"campaigns.save",
       [&](auto t) {
         return json{{"campaign", {{"id", campaign_id()}, {"subject", t}}}};
       },
       "subject", kMaxShortText},
      {"campaigns.save",
       [&](auto t) {
         return json{{"campaign", {{"id", campaign_id()}, {"body", t}}}};
       },
       "body", kMaxLongText},
      {"templates.save",
       [&](auto t) {
         return json{{"template", {{"id", tmpl}, {"name", t}}}};
       },
       "name", kMaxShortText},
      {"templates.save",
       [&](auto t) {
         return json{{"template", {{"id", tmpl}, {"body", t}}}};
       },
       "body", kMaxLongText},
      {"scripts.save",
       [](auto t) {
         return json{{"script", {{"name", t}}}};
       },
       "name", kMaxShortText},
      {"scripts.save",
       [](auto t) {
         return json{{"script", {{"name", "S"}, {"steps", {{{"title", t}}}}}}};
       },
       "title", kMaxShortText},
      {"scripts.save",
       [](auto t) {
         return json{{"script", {{"name", "S"}, {"steps", {{{"say", t}}}}}}};
       },
       "say", kMaxLongText},
      {"scripts.save",
       [](auto t) {
         return json{{"script", {{"name", "S"}, {"objections", {{{"reply", t}}}}}}};
       },
       "reply", kMaxLongText},
      {"catalog.save_stage",
       [](auto t) {
         return json{{"stage", {{"name", t}}}};
       },
       "name", kMaxShortText},
      {"catalog.save_source",
       [](auto t) {
         return json{{"source", {{"name", t}}}};
       },
       "name", kMaxShortText},
      {"catalog.save_course",
       [](auto t) {
         return json{{"course", {{"name", t}}}};
       },
       "name", kMaxShortText},
      {"leads.create",
       [](auto t) {
         return json{{"lead", {{"full_name", t}}}};
       },
       "full_name", kMaxShortText},
      {"leads.create",
       [](auto t) {
         // A short tag comes first, so the check has to go past the first element to find the long
         // one.
         return json{{"lead", {{"full_name", "N"}, {"tags", {"a", t}}}}};
       },
       "tags", kMaxShortText},
      {"leads.create",
       [](auto t) {
         return json{{"lead", {{"full_name", "N"}, {"note", t}}}};
       },
       "note", kMaxLongText},
      {"leads.update",
       [&](auto t) {
         return json{{"id", lead}, {"patch", {{"school", t}}}};
       },
       "school", kMaxShortText},
      {"leads.import",
       [](auto t) {
         return json{{"rows", {{{"full_name", t}}}}};
       },
       "full_name", kMaxShortText},
      {"leads.bulk_tag",
       [&](auto t) {
         return json{{"ids", {lead}}, {"tag", t}};
       },
       "tag", kMaxShortText},
      {"leads.note",
       [&](auto t) {
         return json{{"id", lead}, {"body", t}};
       },
       "body", kMaxLongText},
      {"tasks.update",
       [&](auto t) {
         return json{{"id", task}, {"patch", {{"title", t}}}};
       },
       "title", kMaxShortText},
      {"tasks.create",
       [&](auto t) {
         return json{{"task", {{"title", "Call"}, {"note", t}}}};
       },
       "note", kMaxLongText},
      {"messages.send",
       [&](auto t) {
         return json{{"lead_id", family()}, {"channel", "sms"}, {"body", t}};
       },
       "body", kMaxLongText},
      {"users.save",
       [](auto t) {
         // Both calls send the same username and the accepted one goes first, so the longer name
         // must be refused for its length and not for a username already in use.
         return json{{"user", {{"username", "new"}, {"full_name", t}, {"password", "x1234567"}}}};
       },
       "full_name", kMaxShortText},
      {"settings.set",
       [](auto t) {
         return json{{"patch", {{"centre_name", t}}}};
       },
       "centre_name", kMaxShortText},
      {"settings.set",
       [](auto t) {
         // Settings are named by their dotted path, unlike the records above, which give the inner
         // key only.
         return json{{"patch", {{"channels", {{"sms", {{"sender", t}}}}}}}};
       },
       "channels.sms.sender", kMaxShortText},
      {"settings.set",
       [](auto t) {
         // The text sits in an array here, and the path in the refusal stops at the array's key,
         // with no index.
         return json{{"patch", {{"working_hours", {{"note", {t}}}}}}};
       },
       "working_hours.note", kMaxShortText},
  };
  // A text of 200 characters is 400 bytes long, so a limit counted in bytes would refuse the
  // longest text that must be accepted.
  auto text_of_length = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "ё";  // two bytes a character
    return s;
  };
  // Each field is tried at its limit and then one character over. The first call shows that the
  // arguments are otherwise good, so the refusal of the second can only come from the length.
  for (const Field& f : fields) {
    const std::string where = f.op + " " + f.field;
    EXPECT_EQ(call_error(f.op, f.args(text_of_length(f.max)), admin), "") << where;
    EXPECT_EQ(call_error(f.op, f.args(text_of_length(f.max + 1)), admin),
              "invalid: `" + f.field + "` is too long: at most " + std::to_string(f.max) + " characters.")
        << where;
  }
  // Nothing over a bound reached a table that a new lead copies from.
  EXPECT_EQ(count("SELECT COUNT(*) FROM automations WHERE length(name) > ?1", {int64_t(kMaxShortText)}), 0);

  // A setting whole is held to a long body's length in characters, however its texts are split up.
  auto hours_of_length = [&](size_t n) {
    // Starts from the stored setting and pads it with texts until its JSON is n characters long.
    // No single text passes kMaxShortText, so only the limit on the whole can refuse the result.
    json hours = call("settings.get", json::object(), admin)["working_hours"];
    // Cleared each time, as the settings may still hold the notes saved by the pass before.
    hours["notes"] = json::array();
    for (;;) {
      // The empty text goes in before measuring, so its quotes and comma are already counted and
      // `room` is exactly what its letters may fill.
      hours["notes"].push_back("");
      // With 450 left and a short limit of 200, the first text takes 200; the next costs 3 for
      // comma and quotes, leaving 247, and takes 200; the last has 44 and ends the loop. With 201
      // left, taking 200 would leave 1, too little for another text, so it takes 198 and the next
      // is empty.
      const size_t room = n - char_count(hours.dump());
      // Three characters are left for the next text's comma and quotes.
      hours["notes"].back() = std::string(room <= kMaxShortText ? room : std::min(kMaxShortText, room - 3), 'a');
      if (room <= kMaxShortText) return hours;
    }
  };
  for (size_t n : {kMaxLongText, kMaxLongText + 1}) {
    const json hours = hours_of_length(n);
    // Checks the builder itself: if the length were off by one, the two results below would say
    // nothing about the limit.
    ASSERT_EQ(char_count(hours.dump()), n);
    EXPECT_EQ(call_error("settings.set", {{"patch", {{"working_hours", hours}}}}, admin),
              n > kMaxLongText ? "invalid: `working_hours` is too long: at most 20000 characters." : "");
  }
}

// The engine's records take each field in its own type only; null keeps the written default
// (a new automation is on and undescribed, an existing one keeps what it had).
TEST_F(InputBounds, EngineSavesRefuseWrongTypes) {
  const int64_t id = automation_id();
  // Near misses count as wrong types: 7 and 1.5 are not taken for true, and the text "3" is not
  // read as a template's number. Cases with an id go to an existing record, those with a name to a
  // new one.
  struct Case {
    std::string op;
    json args;
    std::string error;
  } cases[] = {
      {"automations.save", {{"automation", {{"id", id}, {"enabled", 7}}}}, "invalid: `enabled` must be true or false."},
      {"automations.save",
       {{"automation", {{"id", id}, {"enabled", "abc"}}}},
       "invalid: `enabled` must be true or false."},
      {"automations.save",
       {{"automation", {{"name", "N"}, {"enabled", 1.5}}}},
       "invalid: `enabled` must be true or false."},
      {"automations.save",
       {{"automation", {{"name", "N"}, {"enabled", {1}}}}},
       "invalid: `enabled` must be true or false."},
      {"automations.save",
       {{"automation", {{"id", id}, {"description", 7}}}},
       "invalid: `description` must be a text."},
      {"automations.save",
       {{"automation", {{"name", "N"}, {"description", {1, 2}}}}},
       "invalid: `description` must be a text."},
      {"automations.save",
       {{"automation", {{"id", id}, {"description", {{"x", 1}}}}}},
       "invalid: `description` must be a text."},
      {"campaigns.save", {{"campaign", {{"id", campaign_id()}, {"body", 7}}}}, "invalid: `body` must be a text."},
      {"campaigns.save",
       {{"campaign", {{"name", "N"}, {"subject", {{"x", 1}}}}}},
       "invalid: `subject` must be a text."},
      {"campaigns.save",
       {{"campaign", {{"name", "N"}, {"template_id", "3"}}}},
       "invalid: `template_id` must be a whole number."},
  };
  // The whole row is kept as text, so a change to a column that no case names would show too.
  const std::string before = query_row(db(), "SELECT * FROM automations WHERE id = ?1", {id}).dump();
  // Counted after the cases are built, because building them calls campaign_id(), which saves a
  // campaign. Counted earlier, the campaigns would come out one short.
  const int64_t automations = count("SELECT COUNT(*) FROM automations");
  const int64_t campaigns = count("SELECT COUNT(*) FROM campaigns");
  for (const Case& c : cases) EXPECT_EQ(call_error(c.op, c.args, admin), c.error) << c.args.dump();
  EXPECT_EQ(query_row(db(), "SELECT * FROM automations WHERE id = ?1", {id}).dump(), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM automations"), automations);
  EXPECT_EQ(count("SELECT COUNT(*) FROM campaigns"), campaigns);

  // Null on a new record counts as not given, so the defaults apply: on, with an empty
  // description.
  const json fresh = call("automations.save",
                          {{"automation", {{"name", "Nulls"}, {"enabled", nullptr}, {"description", nullptr}}}}, admin);
  EXPECT_EQ(fresh["enabled"], true);
  EXPECT_EQ(fresh["description"], "");
  // Sets both fields away from their defaults first. Otherwise a null that reset them could not be
  // told from a null that left them alone.
  call("automations.save", {{"automation", {{"id", id}, {"description", "Kept"}, {"enabled", false}}}}, admin);
  const json kept =
      call("automations.save", {{"automation", {{"id", id}, {"enabled", nullptr}, {"description", nullptr}}}}, admin);
  EXPECT_EQ(kept["enabled"], false);
  EXPECT_EQ(kept["description"], "Kept");
  // A campaign's null body is answered as an empty text, not as null.
  EXPECT_EQ(call("campaigns.save", {{"campaign", {{"name", "No body"}, {"body", nullptr}}}}, admin)["body"], "");
}

// A search text is answered as text: a NUL in it matches nothing, with no word from the index.
TEST_F(InputBounds, SearchWithANulMatchesNothing) {
  // `Kari` begins this lead's name, so a search cut short at the NUL would be likely to find it.
  raw_lead({{"full_name", "Karimova Dilnoza"}});
  // The lengths are given because a string built from a plain literal ends at its first NUL:
  // `Kari`, the NUL and `mova` make 4 + 1 + 4 = 9 bytes. The other two are a NUL alone and a NUL
  // between double quotes.
  for (const std::string& q : {std::string("Kari\0mova", 9), std::string("\0", 1), std::string("\"\0\"", 3)}) {
    const json page = call("leads.list", {{"q", q}}, agent);
    EXPECT_EQ(page["total"], 0) << page.dump();
    EXPECT_EQ(page["items"], json::array());
  }
  // The same lead is found by its plain name, so the zeros above come from the NUL and not from a
  // lead the agent cannot see.
  EXPECT_EQ(call("leads.list", {{"q", "Karimova"}}, agent)["total"], 1);
  // One character over the short limit is refused for searches as well, in a message that speaks
  // of the search text and not of a field.
  EXPECT_EQ(call_error("messages.conversations", {{"q", std::string(kMaxShortText + 1, 'a')}}, agent),
            "invalid: The search text is longer than 200 characters.");
}

}  // namespace
}  // namespace crm
