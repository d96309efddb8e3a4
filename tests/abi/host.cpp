// A host's translation unit that builds against the public headers and links the plug-in, nothing else.
#include <cstdio>
#include <cstring>

#include "quorvel/exports.h"

int main() {
  quorvel::TKassaCheckParam current;
  quorvel::TKassaCheckParam older;
  older.StructSize = quorvel::kCheckParamOlderEnd;  // as a host of the older declaration builds it
  if (!quorvel::HasRoundType(&current) || quorvel::HasRoundType(&older) || quorvel::HasRoundType(nullptr)) {
    std::puts("HasRoundType: wrong answer");
    return 1;
  }
  // An export reached through the link line.
  char* answer = Quorvel_Command("{}");
  const bool answered = answer != nullptr && std::strstr(answer, "\"ok\":false") != nullptr;
  if (!answered) std::printf("Quorvel_Command: %s\n", answer == nullptr ? "(null)" : answer);
  Quorvel_Free(answer);
  return answered ? 0 : 1;
}
