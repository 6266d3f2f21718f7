// The program's entry: the core's start-up with the desktop window as its shell.
#include <iostream>

#include "lib/startup.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return crm::start_app(args, [](std::shared_ptr<crm::App>) {
    std::cerr << "Orrinvale CRM could not start: this build has no window" << std::endl;
    return 101;
  });
}
