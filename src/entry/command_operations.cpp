// The operation commands: the exports called as a host calls them, request and result in JSON under
// the data model's member names; and the terminal's operations, which have no export of their own.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "client/quorvel.hpp"
#include "entry/command.hpp"
#include "entry/frame.hpp"
#include "model/model_json.hpp"
#include "platform/codepage.hpp"
#include "quorvel/exports.h"
#include "transport/masking.hpp"
#include "ui/wait.hpp"

namespace quorvel::command {
namespace {

// The export's result, converted and deleted: the host side of the boundary, in one place.
template <class T>
TJson Result(T* result) {
  if (result == nullptr) throw TCommandError("the export returned no result");
  const std::unique_ptr<T> owned(result);
  return {{"result", ToJson(*owned)}};
}

// A login result carries the kassaToken; it and the answer text it came with are shown only when asked.
TJson LoginResult(TKassaAuthorizationResult result, bool reveal) {
  result.Token = Masked(result.Token, reveal);
  if (!reveal) result.Json = MaskJsonSecrets(result.Json);
  return {{"result", ToJson(result)}};
}

// The request member as a model record, read strictly; a failure names the member's path.
template <class T>
T Request(const TArgs& args) {
  T request;
  FromJson(args.Object("request"), request);
  return request;
}

}  // namespace

TJson Check(const TArgs& args) {
  const std::string declaration = args.OptionalString("declaration").value_or("current");
  if (declaration != "current" && declaration != "older")
    throw TCommandError("\"declaration\": \"current\" or \"older\" is expected");
  TKassaCheckParam request = Request<TKassaCheckParam>(args);
  if (declaration == "older") {
    // A host built against the older declaration has neither member; one given here would be lost.
    for (const char* newer : {"KaspiOperationId", "RoundType"}) {
      if (args.Object("request").contains(newer))
        throw TCommandError(std::string("request.") + newer + ": not part of the older declaration");
    }
    request.StructSize = kCheckParamOlderEnd;
  }
  TJson answer = Result(Quorvel_Check(&request));
  // The record has no room for it: a receipt that went without the journal is said here, since a
  // reissue of it would be sent again.
  if (const std::string problem = KassaClient()->ReceiptJournalProblem(); !problem.empty())
    answer["journal"] = "unavailable: " + problem;
  return answer;
}

TJson Copy(const TArgs& args) {
  const TKassaAdvParam request = Request<TKassaAdvParam>(args);
  return Result(Quorvel_CopyCheck(&request));
}

TJson Report(const TArgs& args) {
  const std::u16string report = platform::Utf8ToUtf16(args.String("report"));
  if (report.size() != 1) throw TCommandError("\"report\": one character is expected (\"X\" or \"Z\")");
  return Result(Quorvel_Report(report.front()));
}

TJson Cash(const TArgs& args) {
  const auto operation = static_cast<int32_t>(args.Integer("operation", 1, 2));
  const long double sum = args.Number("sum");
  const std::optional<std::string> ext = args.OptionalString("ext");
  return Result(Quorvel_MoneyOperation(operation, sum, ext ? ext->c_str() : nullptr));
}

TJson Connect(const TArgs& args) {
  TKassaAuthorizationResult* result = Quorvel_CheckConnection(0);
  if (result == nullptr) throw TCommandError("the export returned no result");
  const std::unique_ptr<TKassaAuthorizationResult> owned(result);
  return LoginResult(*owned, args.Flag("reveal"));
}

TJson Token(const TArgs& args) {
  const std::u16string token = platform::Utf8ToUtf16(args.String("token"));
  return {{"result", Quorvel_SetSystemToken(token.c_str())}};
}

TJson WaitInterrupt(const TArgs&) {
  return {{"interrupted", InterruptWait()}};
}

namespace {
// A registration, validation, search or token renewal step: one terminal operation at a time, so a step
// asked for while another operation runs or waits is refused at once and never runs later; that and every
// other failure of the frame come back as the step's own result.
TKassaAuthorizationResult TerminalStep(std::function<TKassaAuthorizationResult(TQuorvel&)> Work) {
  std::string failure;
  std::optional<TKassaAuthorizationResult> result = entry::RunInBackground<TKassaAuthorizationResult>(
      entry::TRunChoices::TLogIn::kNever, entry::TRunChoices::TWhenBusy::kRefuse, std::move(Work), failure);
  if (result) return std::move(*result);
  TKassaAuthorizationResult refused;
  refused.Status = "Error";
  refused.ErrorMessage = failure;
  return refused;
}

// A step that only reads or writes the store answers "Ok" with its text.
TKassaAuthorizationResult TextResult(std::string Text) {
  TKassaAuthorizationResult result;
  result.Status = "Ok";
  result.ErrorMessage = std::move(Text);
  return result;
}
}  // namespace

TJson TokenRefresh(const TArgs& args) {
  return LoginResult(TerminalStep([](TQuorvel& client) { return client.IntRefresh(); }), args.Flag("reveal"));
}

// A search asked for while another operation runs is refused, and never sends a device check later.
TJson TerminalDiscover(const TArgs&) {
  return {{"result", ToJson(TerminalStep([](TQuorvel& client) { return client.IntDiscoverPos(); }))}};
}

TJson RegisterStart(const TArgs&) {
  return {{"result", ToJson(TerminalStep([](TQuorvel& client) { return client.IntRegisterStart(); }))}};
}

TJson RegisterFetch(const TArgs& args) {
  return LoginResult(TerminalStep([](TQuorvel& client) { return client.IntRegisterFetch(); }),
                     args.Flag("reveal"));
}

TJson RegisterCancel(const TArgs&) {
  return {{"result", ToJson(TerminalStep([](TQuorvel& client) {
             client.IntRegCancel();
             return TextResult("");
           }))}};
}

// The two steps that only read the store answer from it at once, also while another operation runs.
TJson RegisterPending(const TArgs&) {
  return {{"result", ToJson(TextResult(KassaClient()->IntRegPending()))}};
}

TJson RegisterState(const TArgs&) {
  const std::shared_ptr<TQuorvel> client = KassaClient();
  TJson answer = {{"result", ToJson(TextResult(client->IntState()))}};
  answer["registered"] = client->IntRegistered();
  answer["pending"] = client->IntRegPending();
  return answer;
}

TJson TokenValidate(const TArgs&) {
  return {{"result", ToJson(TerminalStep([](TQuorvel& client) { return client.IntValidateSystemToken(); }))}};
}

}  // namespace quorvel::command
