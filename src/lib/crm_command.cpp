/*
 * Runs one operation call in two steps: read_crm_call turns the page's argument object into a
 * CrmCall or a refusal text, and crm_blocking_task dispatches that call and returns its JSON or
 * its error.
 */
#include "lib/crm_command.h"

#include "db/text.h"
#include "lib/router.h"

namespace crm {

CrmCallOrRefusal read_crm_call(json page_args) {
  auto refuse = [](const std::string& name, const std::string& reason) {
    return CrmCallOrRefusal{std::nullopt, "invalid args `" + name + "` for command `crm`: " + reason};
  };
  if (!page_args.is_object()) return refuse("op", "command crm missing required key op");
  auto op = page_args.find("op");
  if (op == page_args.end()) return refuse("op", "command crm missing required key op");
  if (!op->is_string()) return refuse("op", "invalid type: expected a string");
  CrmCall call{op->get<std::string>(), nullptr, std::nullopt};
  if (auto a = page_args.find("args"); a != page_args.end()) call.args = std::move(*a);
  // A null token counts as absent; another non-string is refused, where the bridge would ignore
  // it.
  if (auto t = page_args.find("token"); t != page_args.end() && !t->is_null()) {
    if (!t->is_string()) return refuse("token", "invalid type: expected a string or null");
    call.token = t->get<std::string>();
  }
  return {call, ""};
}

CrmReply crm_blocking_task(App& app, const CrmCall& call) {
  OpAnswer answer = dispatch_op(app, call.op, call.args, call.token);
  if (answer.ok) return {true, std::move(answer.data).text()};
  const std::string& error = answer.error;
  // Valid error text passes unchanged; other bytes are converted first, as the reply must be
  // UTF-8.
  if (is_valid_utf8(error)) return {false, error};
  return {false, to_valid_utf8(reinterpret_cast<const unsigned char*>(error.data()), error.size())};
}

}  // namespace crm
