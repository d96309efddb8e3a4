/* How the plug-in's exports are called and made visible, in one place for every system.
 *
 * Each export is declared
 *     extern "C" QUORVEL_EXPORT <result> QUORVEL_CALL Quorvel_<Operation>(<parameters>);
 * and its name is added to src/entry/exports.txt, the one list from which the Linux version script
 * and the Windows .def file are made.
 *
 * QUORVEL_CALL is the calling convention hosts use: __stdcall in a 32-bit Windows build (what the
 * shops' hosts call), the platform's own convention everywhere else.
 *
 * QUORVEL_EXPORT makes a function visible outside the library. On Linux the library is built with
 * hidden visibility, so only functions marked with it can be exported at all (and the version script
 * then keeps only the listed ones). On Windows the .def file alone exports, under the undecorated
 * names; a __declspec(dllexport) would add a second, decorated name ("Quorvel_Check@4"). */
#ifndef QUORVEL_EXPORT_H
#define QUORVEL_EXPORT_H

#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define QUORVEL_CALL __stdcall
#else
#define QUORVEL_CALL
#endif

#if defined(_WIN32)
#define QUORVEL_EXPORT
#elif defined(__GNUC__)
#define QUORVEL_EXPORT __attribute__((visibility("default")))
#else
#define QUORVEL_EXPORT
#endif

#endif /* QUORVEL_EXPORT_H */
