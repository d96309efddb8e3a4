/* A host in C that links quorvel.dll through its import library (libquorvel.dll.a) instead of loading
 * it: built with -Wl,--fatal-warnings, so a stdcall export bound only by the linker's fix-up fails the
 * build. It includes quorvel/command.h alone, as a host that calls nothing else does. */
#include <stdio.h>
#include <string.h>

#include "quorvel/command.h"

int main(void) {
  char* answer = Quorvel_Command("{\"command\":\"version\"}");
  const int ok = answer != NULL && strstr(answer, "\"ok\":true") != NULL;
  printf("%s - Quorvel_Command through the import library: %s\n", ok ? "ok" : "not ok",
         answer ? answer : "(null)");
  Quorvel_Free(answer);
  return ok ? 0 : 1;
}
