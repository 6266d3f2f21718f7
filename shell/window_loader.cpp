// The window lives in a module of its own, loaded only in desktop mode, so that the
// bridge and start-up never pay for loading GTK and WebKit.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <climits>

#include "shell/window.h"

namespace crm::shell {

namespace {
using RunFn = bool (*)(const ShellContext*, PageCommand*, std::string*);
using PostFn = void (*)(std::function<void()>*);
// Null until run_window has found the module's function; atomic because one thread may post while
// another starts the window.
std::atomic<PostFn> g_post{nullptr};

constexpr const char* kModuleName = "orrinvale-crm-window.so";

std::string program_folder() {
  char buf[PATH_MAX];
  // readlink writes no closing zero, so the path is built from the length n.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

void* load_module(std::string* error) {
  std::string tried;
  // The program's own folder is tried first; if both fail, the error tells only of the second.
  for (const std::string& folder : {program_folder(), std::string(CRM_WINDOW_MODULE_DIR)}) {
    const std::string path = folder + "/" + kModuleName;
    if (void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    const char* why = ::dlerror();
    tried = why ? why : path;
  }
  *error = "the window module could not be loaded: " + tried;
  return nullptr;
}
}  // namespace

void post_to_ui(std::function<void()> task) {
  // Before run_window has stored the function, the task is dropped. The pointer is to this call's
  // own parameter, which ends when this call returns.
  if (PostFn post = g_post.load()) post(&task);
}

bool run_window(const ShellContext& context, PageCommand crm, std::string* error) {
  void* module = load_module(error);
  if (!module) return false;
  auto run = reinterpret_cast<RunFn>(::dlsym(module, "crm_shell_run_window"));
  auto post = reinterpret_cast<PostFn>(::dlsym(module, "crm_shell_post_to_ui"));
  if (!run || !post) {
    *error = "the window module is incomplete";
    return false;
  }
  // Stored before run is called, so tasks posted while it runs get through; the module is never
  // closed, so the pointer stays valid.
  g_post.store(post);
  return run(&context, &crm, error);
}

}  // namespace crm::shell
