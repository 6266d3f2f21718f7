// The crm command of the desktop shell: one operation call from the page, run on a
// worker, answered with JSON or an error text. No GTK here: the shell adapts it.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "db/app.h"

namespace crm {

struct CrmCall {
  std::string op;
  json args;  // null when absent
  std::optional<std::string> token;
};

// Reads the page's argument object (its `args` moved, never copied); the shell's own
// refusal text when it is malformed.
struct CrmCallOrRefusal {
  std::optional<CrmCall> call;
  std::string refusal;
};
CrmCallOrRefusal read_crm_call(json page_args);

// The answer as the page receives it: resolved with the data's JSON text, or rejected with the
// error text itself (valid UTF-8 in both).
struct CrmReply {
  bool ok;
  std::string text;
};
CrmReply crm_blocking_task(App& app, const CrmCall& call);

}  // namespace crm
