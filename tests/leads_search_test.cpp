// The register's text search through its trigram index: the same answers as the scan of
// the searched columns, for every kind of text, and an index that follows every change.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/leads.h"
#include "db/schema.h"
#include "desk_fixture.h"
#include "sync/sync.h"
#include "workspace/workspace.h"

namespace crm {
namespace {

class LeadsSearch : public test::Desk {
 protected:
  void SetUp() override {
    Desk::SetUp();
    for (const json& lead : json::array({
             {{"full_name", "Ольга Иванова"}, {"student_name", "Саша"}, {"district", "Юнусабад"}},
             {{"full_name", "ОЛЬГА ИВАНОВА"}, {"phone", "+998 90 123 45 67"}},
             {{"full_name", "Ivanova Olga"}, {"email", "olga.iv@mail.ru"}, {"phone", "+998901112233"}},
             {{"full_name", "Oybek G‘ulomov"}, {"student_name", "O‘g‘iloy"}, {"district", "Qo‘yliq"}},
             {{"full_name", "Gulomov Oybek"}, {"student_name", "Og'iloy"}, {"tags", {"vip", "o‘quvchi"}}},
             {{"full_name", "Шоира Қодирова"}, {"district", "Чилонзор"}},
             {{"full_name", "SHOIRA QODIROVA"}, {"tags", {"vip2"}}},
             {{"full_name", "Bobur 7 Tosh"}, {"phone", "+998712000000"}, {"email", "bobur77@mail.uz"}},
             {{"full_name", "Family 901"}, {"phone", "901234"}},
             {{"full_name", "Dilnoza Rahimova"}, {"phone", "90 12 34 567"}, {"tags", {"a\"b"}}},
         }))
      raw_lead(lead);
  }

  std::vector<int64_t> listed(const std::string& q) {
    std::vector<int64_t> out;
    const json page = call("leads.list", {{"q", q}, {"limit", 2000}}, agent);
    for (const json& l : page["items"]) out.push_back(l["id"].get<int64_t>());
    EXPECT_EQ(page["total"], out.size()) << q;
    std::sort(out.begin(), out.end());
    return out;
  }

  // The scan: each searched column compared with LIKE, the phone's digits apart.
  std::vector<int64_t> scanned(const std::string& q) {
    std::string rest, digits;
    for (char c : q) {
      if (c != '%') rest.push_back(c);
      if (c >= '0' && c <= '9') digits.push_back(c);
    }
    std::vector<int64_t> out;
    for (const json& r : query_rows(db(),
                                    "SELECT id FROM leads l WHERE l.full_name LIKE ?1 OR l.student_name LIKE ?1 OR "
                                    "l.email LIKE ?1 OR l.tags_json LIKE ?1 OR l.district LIKE ?1 OR (?2 != '' AND "
                                    "replace(replace(l.phone, '+', ''), ' ', '') LIKE ?2) ORDER BY id",
                                    {"%" + rest + "%", digits.size() >= 3 ? "%" + digits + "%" : ""}))
      out.push_back(r["id"].get<int64_t>());
    return out;
  }

  int64_t indexed_leads() { return count("SELECT COUNT(*) FROM leads_fts"); }
};

TEST_F(LeadsSearch, TheIndexAnswersExactlyAsTheScan) {
  struct Case {
    std::string q;
    bool indexed;  // three characters in a row somewhere between wildcards
    size_t found;  // how many leads the scan finds, so the table cannot pass empty
  } cases[] = {
      {"иванова", true, 0},  // LIKE folds ASCII letters only: neither Иванова is found
      {"Иванова", true, 1},  {"ИВАНОВА", true, 1},
      {"Ива", true, 1},      {"Ольга И", true, 1},
      {"ivanova", true, 1},  {"IVANOVA", true, 1},
      {"olga", true, 1},  // name and e-mail of one lead
      {"саша", true, 0},     {"Саша", true, 1},
      {"Юнусабад", true, 1}, {"G‘ulomov", true, 1},
      {"g‘u", true, 1},      {"O‘G‘", true, 1},
      {"o‘g‘il", true, 1},   {"Og'", true, 1},    // an ASCII apostrophe is another letter
      {"qo‘y", true, 1},     {"o‘quv", true, 1},  // a tag
      {"Қод", true, 1},      {"қод", true, 0},
      {"shoira", true, 1},   {"ова", true, 2},
      {"_ва", false, 2},  // "_" matches one character: the run left is too short
      {"Ива_ова", true, 1},  {"I_anova", true, 1},
      {"ov_", false, 4},     {"mov O", true, 1},
      {"901", true, 4},  // the name "Family 901" and three phones
      {"90 123", true, 3},   {"(90) 123-45-67", true, 2},
      {"1234567", true, 2},  {"998", true, 3},
      {"77@", true, 1},      {"vip", true, 2},
      {"\"vip\"", true, 1},  {"a\"b", true, 0},  // the stored tag text escapes its quote
      {"%ova%", true, 3},    {"ab", false, 0},
      {"Ol", false, 1},      {"%%", false, 10},
      {"7", false, 1},       {"a_b_c", false, 0},
      {"mail", true, 2},
  };
  for (const Case& c : cases) {
    const std::vector<int64_t> scan = scanned(c.q);
    EXPECT_EQ(listed(c.q), scan) << c.q;
    EXPECT_EQ(search_index_query(c.q).has_value(), c.indexed) << c.q;
  }
  for (const Case& c : cases) EXPECT_EQ(scanned(c.q).size(), c.found) << c.q;
}

TEST_F(LeadsSearch, ASearchMatchingManyLeadsIsCountedAndPagedInOrder) {
  std::vector<int64_t> made;
  for (int i = 0; i < 2105; ++i)
    made.push_back(raw_lead({{"full_name", i % 3 ? "Nodira Murodova" : "Nodira Murodov"},
                             {"created_at", iso_from_epoch(test::kFixedNow - 5000 + i)}}));
  std::vector<int64_t> expected;
  for (size_t i = 0; i < made.size(); ++i)
    if (i % 3) expected.push_back(made[i]);
  std::reverse(expected.begin(), expected.end());  // newest first
  ASSERT_GT(expected.size(), 1400u);
  const json first = call("leads.list", {{"q", "murodova"}, {"limit", 1000}}, agent);
  EXPECT_EQ(first["total"], expected.size());
  const json second = call("leads.list", {{"q", "murodova"}, {"limit", 1000}, {"offset", 1000}}, agent);
  std::vector<int64_t> got;
  for (const json* page : {&first, &second})
    for (const json& l : (*page)["items"]) got.push_back(l["id"].get<int64_t>());
  EXPECT_EQ(got, expected);
  const json by_name = call("leads.list", {{"q", "Murodov"}, {"sort", "full_name"}, {"limit", 5}}, agent);
  EXPECT_EQ(by_name["total"], made.size());
  EXPECT_EQ(by_name["items"][0]["full_name"], "Nodira Murodov");
}

TEST_F(LeadsSearch, TheIndexFollowsEveryChangeOfTheLeads) {
  const int64_t id = raw_lead({{"full_name", "Kamola Yusupova"}, {"phone", "+998935556677"}});
  EXPECT_EQ(listed("Yusupova"), std::vector<int64_t>{id});
  update_row(db(), "leads", id, {{"full_name", "Kamola Nazarova"}, {"phone", "+998 93 111 22 33"}});
  EXPECT_EQ(listed("Yusupova"), std::vector<int64_t>{});
  EXPECT_EQ(listed("Nazarova"), std::vector<int64_t>{id});
  EXPECT_EQ(listed("9311122"), std::vector<int64_t>{id});
  EXPECT_EQ(listed("5556677"), std::vector<int64_t>{});
  update_row(db(), "leads", id, {{"note", "called twice"}});  // not a searched column
  EXPECT_EQ(listed("Nazarova"), std::vector<int64_t>{id});
  delete_row(db(), "leads", id);
  EXPECT_EQ(listed("Nazarova"), std::vector<int64_t>{});
  EXPECT_EQ(indexed_leads(), count("SELECT COUNT(*) FROM leads"));

  // Emptying the workspace empties the index with it.
  reset_workspace_data(db());
  EXPECT_EQ(indexed_leads(), 0);
}

TEST_F(LeadsSearch, TheUpgradeBuildsTheIndexForAnOlderWorkspace) {
  // A file from before the index: the leads are there, the index and its triggers are not.
  db().exec_batch(
      "DROP TRIGGER leads_fts_insert; DROP TRIGGER leads_fts_update; DROP TRIGGER leads_fts_delete;"
      "DROP TABLE leads_fts;");
  const int64_t added = raw_lead({{"full_name", "Sardor Aliyev"}});
  upgrade_schema(db());
  EXPECT_EQ(indexed_leads(), count("SELECT COUNT(*) FROM leads"));
  EXPECT_EQ(listed("Aliyev"), std::vector<int64_t>{added});
  EXPECT_EQ(listed("Иванова"), scanned("Иванова"));
  // Once built, later starts leave it as it is.
  upgrade_schema(db());
  EXPECT_EQ(indexed_leads(), count("SELECT COUNT(*) FROM leads"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'leads_fts_%'"), 3);
}

}  // namespace
}  // namespace crm
