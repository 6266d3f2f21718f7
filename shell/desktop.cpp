#include "shell/desktop.h"

#include <iostream>

#include "shell/window.h"

namespace crm::shell {

namespace {
// Calls that wait on the centre or the assistant hold a worker each; keep enough of them.
constexpr size_t kCrmWorkers = 16;
}  // namespace

int run_desktop(std::shared_ptr<App> app) {
  const ShellContext context = app_context(embedded_web_assets());
  // Never destroyed: the process ends with the window, and no call in flight is waited for.
  auto* channel = new CrmChannel(std::move(app), kCrmWorkers, post_to_ui);
  std::string error;
  if (!run_window(
          context, [channel](const std::string& text, PageReply reply) { channel->call_text(text, std::move(reply)); },
          &error)) {
    std::cerr << "Orrinvale CRM could not start: " << error << std::endl;
    return 101;
  }
  return 0;
}

}  // namespace crm::shell
