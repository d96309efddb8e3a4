// What the client's two parts, the service session and the terminal, share while an operation runs:
// the transport, the client's one lock, the settings in use, the request being made, what the
// operation has met and the last exchange it took as its own.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "client/error_state.hpp"
#include "quorvel/model.hpp"
#include "transport/dm.hpp"

namespace quorvel {

// Owned by the client; each part holds references to it.
struct TClientShared {
  explicit TClientShared(std::shared_ptr<TDM> Dm);
  std::shared_ptr<TDM> dm_owner_;
  TDM& dm_;  // *dm_owner_
  std::recursive_mutex lock_;
  TKassaAuthorization fLoginData;
  std::string fRequestPath;  // the resource path of the request being made
  TRequestParameterList fParams;
  std::string fApiKey;
  TErrorState errors_;
  TExchange last_exchange_;
};

class TClientPart {
 public:
  explicit TClientPart(TClientShared& Shared);
  TClientPart(const TClientPart&) = delete;
  TClientPart& operator=(const TClientPart&) = delete;

  // The error list as the operator sees it: every line followed by CR LF.
  std::string ErrorText() const;
  // The resource path of the last request made.
  const std::string& RequestPath() const { return fRequestPath; }

 protected:
  // The client's lock (recursive): a step takes it again while its operation holds it.
  std::unique_lock<std::recursive_mutex> Acquire() { return std::unique_lock(lock_); }
  // The last exchange the operation took as its own.
  const TExchange& LastExchange() const { return last_exchange_; }

  // The integrator key, unscrambled from the store (or from a value already read from it).
  void LoadApiKey();
  void UseApiKey(const std::string& Scrambled);

  // Sends the prepared request (RequestPath, the parameters) to Endpoint; the outcome made the
  // operation's: the error state is what it met, the answer LastExchange().
  const TExchange& Exchange(const TEndpoint& Endpoint, TRequestMethod Method, const TJson* Body = nullptr);

  TDM& dm_;
  std::recursive_mutex& lock_;
  TKassaAuthorization& fLoginData;
  std::string& fRequestPath;
  TRequestParameterList& fParams;
  std::string& fApiKey;
  TErrorState& errors_;
  TExchange& last_exchange_;
};

// The integrator key from its stored, scrambled form; "" when it does not unscramble.
std::string IntegratorKey(const std::string& Scrambled);

}  // namespace quorvel
