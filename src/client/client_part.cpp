// What the client's parts share.
#include "client/client_part.hpp"

#include "model/errors.hpp"
#include "settings/crypt.hpp"
#include "settings/settings_store.hpp"

namespace quorvel {

namespace {
TDM& Present(const std::shared_ptr<TDM>& dm) {
  if (dm == nullptr) throw TError("EKassaError", "the cash-register client needs a data module");
  return *dm;
}
}  // namespace

TClientShared::TClientShared(std::shared_ptr<TDM> Dm) : dm_owner_(std::move(Dm)), dm_(Present(dm_owner_)) {}

TClientPart::TClientPart(TClientShared& Shared)
    : dm_(Shared.dm_),
      lock_(Shared.lock_),
      fLoginData(Shared.fLoginData),
      fRequestPath(Shared.fRequestPath),
      fParams(Shared.fParams),
      fApiKey(Shared.fApiKey),
      errors_(Shared.errors_),
      last_exchange_(Shared.last_exchange_) {}

const TExchange& TClientPart::Exchange(const TEndpoint& Endpoint, TRequestMethod Method, const TJson* Body) {
  last_exchange_ = dm_.Send(Endpoint, {fRequestPath, &fParams, Body, Method, {}, {}});
  errors_ = TErrorState::Of(last_exchange_);
  return last_exchange_;
}

std::string JoinErrorLines(const std::vector<std::string>& Lines) {
  std::string text;
  for (const std::string& line : Lines) text += line + "\r\n";
  return text;
}

std::string TClientPart::ErrorText() const {
  return JoinErrorLines(errors_.Lines);
}

void TClientPart::LoadApiKey() {
  UseApiKey(ReadSetting(setting::IntegratorKey));
}

std::string IntegratorKey(const std::string& Scrambled) {
  try {
    return UnscrambleHex(Scrambled, kIntegratorPassphrase);
  } catch (const TError&) {
    return {};  // scrambled with another pass phrase: as good as no key
  }
}

void TClientPart::UseApiKey(const std::string& Scrambled) {
  fApiKey = IntegratorKey(Scrambled);
}

}  // namespace quorvel
