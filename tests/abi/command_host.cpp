// A C++ host that calls only the command export: it includes quorvel/command.h, so it builds with any
// standard library (libc++, the old libstdc++ string ABI) and still reaches the plug-in.
#include <cstring>
#include <iostream>
#include <string>

#include "quorvel/command.h"

int main() {
  char* answer = Quorvel_Command(R"({"command":"version"})");
  const std::string text = answer != nullptr ? answer : "(null)";
  Quorvel_Free(answer);
  if (text.find("\"ok\":true") == std::string::npos || text.find("\"version\"") == std::string::npos) {
    std::cout << "Quorvel_Command version: " << text << "\n";
    return 1;
  }
  std::cout << "ok - " << text << "\n";
  return 0;
}
