/* The exports of libquorvel: what a POS host calls.
 *
 * Load the library, look the names up (dlsym / GetProcAddress) or link against it. The exports may be
 * called from any thread; call them from one, normally the host's UI thread, where the wait window
 * shows when there is a display. Each operation export runs its work on a background thread of its
 * own and waits for it, so it returns only when the operation is over or the operator gave up
 * waiting. Operations never overlap: a second one runs after the first. A call made while another
 * export is still waiting (re-entered from the host's message pump, or from another thread) does not
 * wait at all: it answers at once as a given-up wait does ("10006" for a receipt), and its work still
 * runs, after the first.
 *
 * The five operation exports return a result object of quorvel/model.hpp that the host owns from then
 * on and frees with `delete`; they never return null. Status "Ok" means the operation succeeded;
 * otherwise Status is "Error" and ErrorMessage tells the operator why (Quorvel_Check also sets
 * ErrorCode: "10005" nothing reached the service, "10006" the receipt may have been registered -
 * check before issuing it again, "10008" fix the receipt, else the service's unified code).
 *
 * Quorvel_Command is the same plug-in for hosts that cannot share C++ objects: a JSON request in, a
 * JSON answer out (free it with Quorvel_Free). A host that calls only that includes quorvel/command.h,
 * which needs no particular compiler or standard library. */
#ifndef QUORVEL_EXPORTS_H
#define QUORVEL_EXPORTS_H

#include <stdint.h>

#include "quorvel/export.h"

#ifdef __cplusplus
#include "quorvel/model.hpp"

extern "C" {

/* A fiscal receipt (sale, sale return, purchase, purchase return). The request is copied before the
 * work starts; StructSize tells how much of it the host's declaration holds. */
QUORVEL_EXPORT quorvel::TGeneralCheckReport* QUORVEL_CALL
Quorvel_Check(const quorvel::TKassaCheckParam* KassaCheckParam);
/* Logs in and, after a good login, takes the organisation's name and BIN from an X report. The
 * argument is not used. */
QUORVEL_EXPORT quorvel::TKassaAuthorizationResult* QUORVEL_CALL Quorvel_CheckConnection(int32_t Unused);
/* The link of a receipt the service has registered. */
QUORVEL_EXPORT quorvel::TGeneralCheckReport* QUORVEL_CALL
Quorvel_CopyCheck(const quorvel::TKassaAdvParam* AKassaAdvParam);
/* A cash deposit (Operation 1) or withdrawal (2) of Sum; Ext is not read and may be null. */
QUORVEL_EXPORT quorvel::TGeneralMoneyOperation* QUORVEL_CALL Quorvel_MoneyOperation(int32_t Operation,
                                                                                    long double Sum,
                                                                                    const char* Ext);
/* The X report ('X') or the Z report that closes the shift ('Z'). */
QUORVEL_EXPORT quorvel::TGeneralKassaReport* QUORVEL_CALL Quorvel_Report(char16_t Report);
/* The settings window; 1 when it was shown (or there is none to show), 0 on failure. */
QUORVEL_EXPORT int32_t QUORVEL_CALL Quorvel_SetLoginData(int32_t Unused);
/* Hands over the accounting system's integration token (zero-terminated UTF-16). It is kept in this
 * process's memory only; null or empty keeps the one handed over before. 1 on success, 0 on failure. */
QUORVEL_EXPORT int32_t QUORVEL_CALL Quorvel_SetSystemToken(const char16_t* Token);

} /* extern "C" */
#endif /* __cplusplus: hosts in C use Quorvel_Command */

/* JSON in, JSON out (quorvel/command.h, which a host that calls nothing else may include alone). */
#include "quorvel/command.h"

#endif /* QUORVEL_EXPORTS_H */
