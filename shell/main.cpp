// The program's entry: the core's start-up with the desktop window as its shell.
#include "lib/startup.h"
#include "shell/desktop.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return crm::start_app(args, crm::shell::run_desktop);
}
