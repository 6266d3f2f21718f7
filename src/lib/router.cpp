#include "lib/router.h"

#include <stdexcept>

#include "core/core.h"
#include "db/session.h"
#include "flow/flow.h"
#include "insight/insight.h"
#include "insight/reports.h"
#include "mentra/mentra.h"
#include "workspace/workspace.h"

namespace crm {

namespace {

// Adds a layer's table to the operations. A name comes from one layer only; an entry that
// holds only a `before` step gives it to the operation of its name, wherever that comes from.
void merge_into(OpTable& all, std::map<std::string, BeforeHandler>& steps, const OpTable& table) {
  for (const auto& [name, entry] : table) {
    if (entry.before && !entry.handler && !entry.waits) {
      if (!steps.emplace(name, entry.before).second) throw std::logic_error("two steps before " + name);
      continue;
    }
    if (!all.emplace(name, entry).second) throw std::logic_error("two layers answer " + name);
  }
}

}  // namespace

const OpTable& operations() {
  static const OpTable all = [] {
    OpTable merged;
    std::map<std::string, BeforeHandler> steps;
    for (const OpTable* table : {&core_operations(), &flow_operations(), &calls_operations(), &reports_operations(),
                                 &ai_operations(), &sample_operations(), &workspace_operations()})
      merge_into(merged, steps, *table);
    for (auto& [name, step] : steps) {
      auto it = merged.find(name);
      if (it == merged.end()) throw std::logic_error("a step before " + name + ", which no layer answers");
      it->second.before = step;
    }
    return merged;
  }();
  return all;
}

namespace {

// The operation inside its own transaction, for the person the token belongs to.
Answer run_with_session(const OpEntry& entry, Db& db, App& app, const std::string& op, const json& args,
                        const Token& token) {
  OpContext ctx = session_user(db, app, token);
  if (!entry.open) require_user_id(ctx);
  return run_entry(entry, ctx, op, args);
}

Answer route(App& app, const std::string& op, const json& args, const Token& token) {
  // An operation no layer answers is still asked for a signed-in person first, unless its
  // family's entry ("family.*") says otherwise.
  static const OpEntry unknown;
  const OpTable& all = operations();
  auto it = all.find(op);
  if (it == all.end()) it = all.find(op.substr(0, op.find('.')) + ".*");
  const OpEntry& entry = it == all.end() ? unknown : it->second;
  if (entry.before)
    if (std::optional<json> answer = entry.before(app, args, token)) return std::move(*answer);
  switch (entry.run) {
    case OpRun::waits:
      return entry.waits(app, args, token);
    case OpRun::reads:
      return read_in_transaction(app, [&](Db& db) { return run_with_session(entry, db, app, op, args, token); });
    case OpRun::writes:
      break;
  }
  return run_in_transaction(app, [&](Db& db) { return run_with_session(entry, db, app, op, args, token); });
}

}  // namespace

OpAnswer answer_for_exception(std::exception_ptr e) {
  OpAnswer answer;
  answer.ok = false;
  try {
    std::rethrow_exception(e);
  } catch (const ApiError& err) {
    answer.error = err.text();
  } catch (const std::exception& err) {
    answer.error = std::string("error: ") + err.what();
  } catch (...) {
    answer.error = "error: the operation failed";
  }
  return answer;
}

OpAnswer dispatch_op(App& app, const std::string& op, const json& args, const std::optional<std::string>& token) {
  ActingUserScope acting;
  try {
    OpAnswer answer;
    answer.data = route(app, op, args, token);
    return answer;
  } catch (...) {
    return answer_for_exception(std::current_exception());
  }
}

}  // namespace crm
