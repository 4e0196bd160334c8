// qel: a command-line tool over the QelBase library.
#include <iostream>
#include <string>
#include <vector>

#include "command.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const int status = qel::tool::RunTool(arguments, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
