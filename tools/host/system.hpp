// What the host needs of the system it runs on, one implementation per system (posix/, win32/): the
// plug-in's library, the command line and the console in UTF-8, the local time, Ctrl+C. Everything
// else of the host is one source for both.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace quorvel::host::system {

// The library at path (UTF-8), loaded with its names kept its own; null with the reason in why.
void* OpenLibrary(const std::string& path, std::string& why);
// The export called name, or null.
void* FindExport(void* library, const char* name);
void CloseLibrary(void* library);

// The command line's words as UTF-8, the program's name left out. On Windows they come from the
// wide command line: the narrow one holds them in the ANSI code page and loses a Cyrillic word.
std::vector<std::string> Arguments(int argc, char** argv);

// Makes the console show the UTF-8 the host writes, for as long as the object lives (on Windows the
// console's output code page and its escape sequences; nothing to do elsewhere).
class Console {
 public:
  Console();
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

 private:
  unsigned previous_ = 0;
};

// Whether standard error is a terminal (a console window on Windows).
bool ErrorIsTerminal();

// The broken-down local time of a moment.
std::tm LocalTime(std::time_t moment);

// Calls on_interrupt in ordinary code (never in a signal handler) for each Ctrl+C while the object
// lives; the threads the host starts meanwhile, the plug-in's among them, never see it.
class Interrupts {
 public:
  explicit Interrupts(std::function<void()> on_interrupt);
  ~Interrupts();
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;

 private:
  struct State;
  State* state_;
};

}  // namespace quorvel::host::system
