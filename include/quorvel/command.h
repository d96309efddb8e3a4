/* The command export alone: JSON in, JSON out, nothing but C types crossing it.
 *
 * A host in C, or in C++ built with any compiler and standard library (MSVC, clang with libc++, the
 * old libstdc++ string ABI), includes this header instead of quorvel/exports.h: it brings no part of
 * the data model, so it compiles wherever the model's header would refuse the build. The exports are
 * the same ones quorvel/exports.h declares.
 *
 * The answer is a zero-terminated UTF-8 JSON text that the host frees with Quorvel_Free; it is never
 * null, and a failure is {"ok": false, "error": "..."}. */
#ifndef QUORVEL_COMMAND_H
#define QUORVEL_COMMAND_H

#include "quorvel/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* {"command": "...", ...}; {"command": "help"} lists the commands. */
QUORVEL_EXPORT char* QUORVEL_CALL Quorvel_Command(const char* Json);
QUORVEL_EXPORT void QUORVEL_CALL Quorvel_Free(char* Text);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_COMMAND_H */
