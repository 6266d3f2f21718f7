// The window of a build made without GTK and WebKit: desktop mode cannot start.
#include "shell/window.h"

namespace crm::shell {

void post_to_ui(std::function<void()>) {}

bool run_window(const ShellContext&, PageCommand, std::string* error) {
  *error = "this build has no window (made without GTK 3 and WebKitGTK 4.1); start it with --bridge";
  return false;
}

}  // namespace crm::shell
