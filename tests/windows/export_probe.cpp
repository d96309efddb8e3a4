// A DLL of one export, declared as the plug-in's exports are: the Windows build checks on it that the
// names of the export list leave the DLL undecorated ("Quorvel_ExportProbe", not
// "Quorvel_ExportProbe@8"), which is how a host finds them.
#include "quorvel/export.h"

extern "C" QUORVEL_EXPORT int QUORVEL_CALL Quorvel_ExportProbe(int a, int b) {
  return a + b;
}

// Not in the list: must stay inside.
extern "C" int Quorvel_NotListed(int a) {
  return a;
}
