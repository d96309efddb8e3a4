/*
 * Forwards the settings windows' requests to the process's TQuorvel client. The six operations
 * that return a result go through Held, which waits for the client and keeps it for the whole
 * call. State only tries for the client and gives up at once, while RegPending, RegCancel and
 * Registered take no hold. The object has no state of its own: it asks KassaClient() anew on each
 * call.
 */
#include "client/quorvel.hpp"
#include "ui/forms/form_services.hpp"
#include "ui/forms/kaspi_reg_form.hpp"

namespace quorvel::forms {
namespace {

class TProcessFormClient final : public IFormClient {
 public:
  TKassaAuthorizationResult LoginData(const TKassaAuthorization& Login) override {
    return Held([&](TQuorvel& client) { return client.IntLoginData(Login); });
  }
  TKassaAuthorizationResult DiscoverPos() override {
    return Held([](TQuorvel& client) { return client.IntDiscoverPos(); });
  }
  TKassaAuthorizationResult Refresh() override {
    return Held([](TQuorvel& client) { return client.IntRefresh(); });
  }
  TKassaAuthorizationResult ValidateSystemToken() override {
    return Held([](TQuorvel& client) { return client.IntValidateSystemToken(); });
  }
  TKassaAuthorizationResult RegisterStart() override {
    return Held([](TQuorvel& client) { return client.IntRegisterStart(); });
  }
  TKassaAuthorizationResult RegisterFetch() override {
    TKassaAuthorizationResult result = Held([](TQuorvel& client) { return client.IntRegisterFetch(); });
    // The window has the button that asks again: its text names it.
    if (result.ErrorMessage == kRegNotYetConfirmed) result.ErrorMessage = kRegNotConfirmed;
    return result;
  }
  std::string RegPending() override { return KassaClient()->IntRegPending(); }
  void RegCancel() override { KassaClient()->IntRegCancel(); }
  bool Registered() override { return KassaClient()->IntRegistered(); }
  std::optional<std::string> State() override {
    const std::shared_ptr<TQuorvel> client = KassaClient();
    // An unowned lock means another operation has the client; waiting here would freeze the
    // window's thread.
    const auto hold = client->TryAcquire();
    if (!hold.owns_lock()) return std::nullopt;
    return client->IntState();
  }

 private:
  // The result is built before the hold is released, and the hold is released before the client
  // pointer, as locals end in reverse order.
  template <class F>
  static TKassaAuthorizationResult Held(F&& work) {
    const std::shared_ptr<TQuorvel> client = KassaClient();
    const auto hold = client->Acquire();
    return work(*client);
  }
};

}  // namespace

std::shared_ptr<IFormClient> ProcessFormClient() {
  return std::make_shared<TProcessFormClient>();
}

}  // namespace quorvel::forms
