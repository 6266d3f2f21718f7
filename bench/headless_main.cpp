// For comparison only: the program's start-up with the core alone, without the desktop
// window's libraries, so that the start-up figure can be split into loading and opening.
#include <string>
#include <vector>

#include "lib/startup.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return crm::start_app(args, [](std::shared_ptr<crm::App>) { return 101; });
}
