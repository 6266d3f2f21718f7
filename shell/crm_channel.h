// The crm command as the window carries it: the page's call is checked on the UI thread,
// run on a worker, and its answer settles the page's promise back on the UI thread.
// No GTK here; the window hands in how to reach its main loop. call() never blocks.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "db/app.h"
#include "lib/pool.h"

namespace crm::shell {

// How the page's promise is settled; both are called on the UI thread, exactly one of them once.
struct PageReply {
  std::function<void(const std::string& json_text)> resolve;
  std::function<void(const std::string& error_text)> reject;
};

// Queues a task for the UI thread; callable from any thread.
using UiPost = std::function<void(std::function<void()>)>;

class CrmChannel {
 public:
  CrmChannel(std::shared_ptr<App> app, size_t workers, UiPost post_to_ui);
  // Called on the UI thread with the page's argument object.
  void call(json page_args, PageReply reply);
  // The same for the object's JSON text ("" when the page's value has no JSON form); a
  // call nested too deeply is refused before it is built.
  void call_text(const std::string& text, PageReply reply);

 private:
  std::shared_ptr<App> app_;
  UiPost post_to_ui_;
  WorkerPool pool_;
};

}  // namespace crm::shell
