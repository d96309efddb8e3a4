// The client of the cash-register service. One instance per process (KassaClient()); the exports and
// the settings windows call it from their background threads, one operation at a time.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "client/conversions.hpp"
#include "quorvel/model.hpp"
#include "transport/dm.hpp"

namespace quorvel {

// The service's header that carries the kassaToken.
inline constexpr std::string_view kKassaAuthHeader = "X-Kassa-Auth-Token";
// The class name under which the client logs ("LogApi_TQuorvel").
inline constexpr std::string_view kClientLogTable = "TQuorvel";

class TQuorvel {
 public:
  // The client keeps its transport alive: it must never outlive it.
  explicit TQuorvel(std::shared_ptr<TDM> dm);
  TQuorvel(const TQuorvel&) = delete;
  TQuorvel& operator=(const TQuorvel&) = delete;

  // One operation at a time: an operation body holds this for its whole run (login included). It is
  // recursive, so the public operations may take it again.
  std::unique_lock<std::recursive_mutex> Acquire() { return std::unique_lock(lock_); }

  // The unified code of the last failure: "10003" for a rejected token, else the table's match
  // of the error codes and the error text; "" when nothing matched.
  std::string UnifiedErrorCode();

  // --- Service error decoding (shared by every operation) ---

  // True when the answer carries an error; its lines and codes are then in the error state.
  bool ParseServiceError(const TJson* Value);
  // Classifies one error and adds its lines (and marks a rejected token).
  void AddServiceError(std::string_view Code, std::string_view Message);

  // --- The request pattern ---

  // Sends one request to the service: the path, the token header, the query parameters, the body.
  // True only when an answer below 500 arrived and CheckResponse accepted it; the answer is then in
  // Response(). Otherwise the reason is in the error list.
  bool ServiceRequest(std::string_view Path, TRequestMethod Method, const TJson* Body = nullptr,
                      const TRequestParameterList& Query = {});
  // Decides whether the answer just received is a success.
  bool CheckResponse();
  // Loads the stored kassaToken and its expiry; the password setting stands in for a missing token.
  void LoadTokenState();
  // The factory number for result objects: the stored one, else the terminal ID.
  std::string KassaFactoryNumber();

  // The error list as the operator sees it: every line followed by CR LF.
  std::string ErrorText() const;

  TDM& Transport() { return dm_; }

  // --- State (read by operations and tests) ---
  const TKassaAuthorization& LoginDataInUse() const { return fLoginData; }
  void SetLoginDataInUse(const TKassaAuthorization& value) { fLoginData = value; }
  const std::string& Token() const { return fToken; }
  TDateTime TokenExpiry() const { return fTokenExp; }
  bool TokenBad() const { return fTokenBad; }
  void SetTokenBad(bool value) { fTokenBad = value; }
  const std::string& RequestPath() const { return fRequestPath; }

 private:
  void SetAuthHeader();

  std::shared_ptr<TDM> dm_owner_;
  TDM& dm_;  // *dm_owner_
  std::recursive_mutex lock_;

  // Fields in the order the rest of the client knows them.
  TKassaAuthorization fLoginData;
  std::string fToken;
  TDateTime fTokenTime = 0;
  bool fTokenBad = false;
  TRequestParameterList fParams;
  std::string fApiKey;
  std::string fSystemToken;
  std::string fRegToken;
  TDateTime fTokenExp = 0;
  std::string fPosHost;
  std::string fSposScheme;
  std::string fSposPort = "8080";
  std::string fSposBase;
  std::string fSposCode;
  bool fSposTried = false;
  bool fSposFixed = false;
  TDateTime fLastScan = 0;
  std::string fRequestPath;  // the resource path of the request being made
};

// Error markers of the service's codes and texts.
bool IsAuthFailure(std::string_view Text);
bool IsShiftTooLong(std::string_view Text);
bool IsNoActiveShift(std::string_view Text);

// The process-wide client, created at library start-up after the transport and destroyed before it.
// KassaClient() throws TError when it does not exist. The handle keeps the client (and its transport)
// alive while it is held: DestroyKassaClient only drops the process's own.
std::shared_ptr<TQuorvel> KassaClient();
void CreateKassaClient();
void DestroyKassaClient();

}  // namespace quorvel
