// A host that loads the plug-in, converts a Cyrillic setting through it and unloads it, over and over:
// memory in use must not grow with the cycles. Built without the plug-in's own libraries, so they
// load and unload with it as they do in a host.
#include <dlfcn.h>
#include <malloc.h>

#include <cstdio>

namespace {

using Command = char* (*)(const char*);
using Free = void (*)(char*);

bool Cycle(const char* library) {
  void* plugin = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (plugin == nullptr) {
    std::printf("cannot load %s: %s\n", library, dlerror());
    return false;
  }
  const auto command = reinterpret_cast<Command>(dlsym(plugin, "Quorvel_Command"));
  const auto free = reinterpret_cast<Free>(dlsym(plugin, "Quorvel_Free"));
  if (command == nullptr || free == nullptr) return false;
  // The stored form passes through the code page both ways.
  free(command(R"({"command":"settings.set","name":"NAM","value":"ТОО Ромашка"})"));
  free(command(R"({"command":"settings.get","name":"NAM"})"));
  return dlclose(plugin) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // The first cycles set up what a process keeps once for good.
  for (int i = 0; i < 3; ++i) {
    if (!Cycle(argv[1])) return 1;
  }
  constexpr int kCycles = 20;
  const size_t before = mallinfo2().uordblks;
  for (int i = 0; i < kCycles; ++i) {
    if (!Cycle(argv[1])) return 1;
  }
  const size_t after = mallinfo2().uordblks;
  const long long per_cycle = (static_cast<long long>(after) - static_cast<long long>(before)) / kCycles;
  std::printf("memory in use grew by %lld bytes a cycle\n", per_cycle);
  // Well below the cached conversion tables of one load.
  return per_cycle < 2048 ? 0 : 1;
}
