/*
 * Carries a page call through three steps: it is parsed and checked on the calling thread, run on
 * a pool worker, and settled by a task handed to the UI thread. A refused call is rejected at once
 * and takes no worker.
 */
#include "shell/crm_channel.h"

#include "lib/call_text.h"
#include "lib/crm_command.h"

namespace crm::shell {

CrmChannel::CrmChannel(std::shared_ptr<App> app, size_t workers, UiPost post_to_ui)
    : app_(std::move(app)), post_to_ui_(std::move(post_to_ui)), pool_(workers) {}

void CrmChannel::call_text(const std::string& text, PageReply reply) {
  CallText parsed = parse_call_text(text);
  if (parsed.status == CallText::Status::TooDeep) {
    reply.reject(kTooDeepError);
    return;
  }
  call(std::move(parsed.value), std::move(reply));  // null when not JSON: refused as without `op`
}

void CrmChannel::call(json page_args, PageReply reply) {
  CrmCallOrRefusal read = read_crm_call(std::move(page_args));
  if (!read.call) {
    reply.reject(read.refusal);
    return;
  }
  // The task holds its own copies of app and post, so it does not reach into the channel while it
  // runs.
  pool_.post([app = app_, post = post_to_ui_, call = std::move(*read.call), reply = std::move(reply)]() mutable {
    bool ok;
    std::string text;
    // Exceptions become error text here, so that the page's promise is still settled.
    try {
      CrmReply answer = crm_blocking_task(*app, call);
      ok = answer.ok;
      text = std::move(answer.text);
    } catch (const std::exception& e) {
      ok = false;
      text = std::string("error: ") + e.what();
    } catch (...) {
      ok = false;
      text = "error: the operation failed";
    }
    post([ok, text = std::move(text), reply = std::move(reply)] {
      if (ok) {
        reply.resolve(text);
      } else {
        reply.reject(text);
      }
    });
  });
}

}  // namespace crm::shell
