// The one native window, behind a narrow interface: open it on the embedded page, carry
// the page's crm calls out, take tasks for its main loop. Only window_gtk.cpp sees GTK.
#pragma once
#include <functional>
#include <string>

#include "shell/config.h"
#include "shell/crm_channel.h"

namespace crm::shell {

// Receives one crm call of the page as JSON text ("" when it has none), on the UI thread;
// must not block.
using PageCommand = std::function<void(const std::string& call_text, PageReply reply)>;

// Queues a task for the window's main loop; callable from any thread once the window runs.
void post_to_ui(std::function<void()> task);

// Opens the window and runs its main loop until it closes: true. False with the reason
// when the window cannot be opened (no display, or a build without the window).
bool run_window(const ShellContext& context, PageCommand crm, std::string* error);

}  // namespace crm::shell
