// A workspace with a small catalogue for the desk's lead, follow-up and library tests:
// the stages new .. enrolled (won) and lost, one source, two courses, an admin and an agent.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/clock.h"
#include "fixture.h"

namespace crm::test {

class Desk : public Workspace {
 protected:
  void SetUp() override {
    Workspace::SetUp();
    int position = 0;
    for (auto [key, name, kind] :
         std::vector<std::tuple<std::string, std::string, std::string>>{{"new", "New enquiry", "open"},
                                                                        {"contacted", "Contacted", "open"},
                                                                        {"qualified", "Qualified", "open"},
                                                                        {"trial", "Trial lesson", "open"},
                                                                        {"enrolled", "Enrolled", "won"},
                                                                        {"lost", "Lost", "lost"}}) {
      stage_ids[key] =
          insert_row(db(), "stages", {{"key", key}, {"name", name}, {"kind", kind}, {"position", ++position}});
    }
    source_id = insert_row(db(), "sources", {{"key", "instagram"}, {"name", "Instagram"}});
    course_id = insert_row(db(), "courses", {{"name", "IELTS preparation"}, {"price", 900000}});
    cheap_course_id = insert_row(db(), "courses", {{"name", "Chess club"}, {"price", 300000}});
    admin = sign_in_as("malika", "admin");
    agent = sign_in_as("aziz", "agent");
    admin_id = user_id("malika");
    agent_id = user_id("aziz");
  }

  int64_t user_id(const std::string& username) {
    return query_int(db(), "SELECT id FROM users WHERE username = ?1", {username});
  }

  // A user who has left the team (deactivated).
  int64_t former_member() {
    return insert_row(db(), "users",
                      {{"username", "gone"},
                       {"password_hash", ""},
                       {"full_name", "Gone"},
                       {"active", false},
                       {"created_at", now_iso()}});
  }

  // A lead row written straight into the table, for fixtures that need many or odd rows.
  int64_t raw_lead(json fields) {
    json row = {{"full_name", "Lead"},
                {"stage_id", stage_ids["new"]},
                {"created_at", now_iso()},
                {"updated_at", now_iso()},
                {"stage_changed_at", now_iso()}};
    for (auto& [k, v] : fields.items()) row[k] = v;
    return insert_row(db(), "leads", row);
  }

  // leads.create as the agent; answers the new lead's view.
  json create(const json& lead, const std::string& token = "") {
    return call("leads.create", {{"lead", lead}}, token.empty() ? agent : token)["lead"];
  }

  json lead_row(int64_t id) { return query_row(db(), "SELECT * FROM leads WHERE id = ?1", {id}); }
  int64_t count(const std::string& sql, const Params& params = {}) { return query_int(db(), sql, params); }
  int64_t events_of(const std::string& kind) { return count("SELECT COUNT(*) FROM events WHERE kind = ?1", {kind}); }
  json last_event() { return query_row(db(), "SELECT * FROM events ORDER BY seq DESC LIMIT 1"); }

  std::map<std::string, int64_t> stage_ids;
  int64_t source_id = 0, course_id = 0, cheap_course_id = 0;
  std::string admin, agent;
  int64_t admin_id = 0, agent_id = 0;
};

}  // namespace crm::test
