// The client: its parts made over what they share, and the process-wide instance.
#include "client/quorvel.hpp"

#include "model/process_instance.hpp"

namespace quorvel {

TQuorvel::TQuorvel(std::shared_ptr<TDM> dm)
    : shared_(std::move(dm)), session_(shared_), terminal_(shared_, session_) {
  SetTokenRenewal({});
}

void TQuorvel::ClearErrors() {
  auto lock = Acquire();
  shared_.errors_.Clear();
}

void TQuorvel::AddError(std::string Line) {
  auto lock = Acquire();
  shared_.errors_.Add(std::move(Line));
}

void TQuorvel::SetLoginDataInUse(const TKassaAuthorization& value) {
  auto lock = Acquire();
  shared_.fLoginData = value;
}

void TQuorvel::SetTokenBadForTests(bool Bad) {
  auto lock = Acquire();
  session_.SetTokenBad(Bad);
}

void TQuorvel::SetTokenRenewal(TTokenRenewal Renewal) {
  if (!Renewal) Renewal = [this] { return terminal_.RefreshTokens(); };
  session_.SetTokenRenewal(std::move(Renewal));
}

namespace {
TProcessInstance<TQuorvel> g_client;
}  // namespace

std::shared_ptr<TQuorvel> KassaClient() {
  return g_client.Get("EKassaError", "the cash-register client");
}

void CreateKassaClient() {
  g_client.Create([] { return std::make_shared<TQuorvel>(DM()); });
}

void DestroyKassaClient() {
  g_client.Destroy();
}

}  // namespace quorvel
