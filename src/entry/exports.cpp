// The seven exports a POS host calls.
#include "quorvel/exports.h"

#include <mutex>
#include <string>

#include "entry/forms.hpp"
#include "entry/frame.hpp"
#include "model/check_param.hpp"
#include "model/error_codes.hpp"
#include "model/errors.hpp"
#include "model/state.hpp"
#include "platform/codepage.hpp"
#include "settings/settings_store.hpp"

namespace quorvel::entry {
namespace {

constexpr std::string_view kNoReceipt = "Чек не отправлен: не переданы данные чека";
constexpr std::string_view kNoCopyRequest = "Копия чека не получена: не переданы данные чека";
constexpr std::string_view kFirstRun = "Обнаружен первый запуск";
constexpr std::string_view kDataSaved = "Data saved";
constexpr std::string_view kAcceptedBeforeGivingUp =
    "Сервис принял чек до прерывания ожидания. Повторная отправка того же чека сначала проверит его. "
    "operation_id=";
constexpr std::string_view kSentBeforeGivingUp =
    "Чек отправлен сервису до прерывания ожидания, его судьба неизвестна. Повторная отправка того же чека "
    "сначала проверит его. operation_id=";

template <class TResult>
TResult* Refused(std::string_view message) noexcept {
  try {
    auto* result = new TResult();
    result->Status = "Error";
    result->ErrorMessage = message;
    return result;
  } catch (...) {
    return nullptr;
  }
}

// A receipt refused before anything was sent; the message says so.
TGeneralCheckReport* RefusedReceipt(std::string_view reason, std::string_view code) noexcept {
  TGeneralCheckReport* result = Refused<TGeneralCheckReport>(kDefaultFailure);
  try {
    if (result != nullptr) {
      result->ErrorMessage = WithReceiptNotSent(reason);
      result->ErrorCode = code;
    }
  } catch (...) {
  }
  return result;
}

// Leading and trailing blanks and control characters go.
std::string Trim(std::string text) {
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  size_t begin = 0;
  while (begin < text.size() && blank(text[begin])) ++begin;
  size_t end = text.size();
  while (end > begin && blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The organisation's name and BIN from an X report (the whole export again, with its own wait) into
// the settings. False when the report lacks either or storing fails.
bool UpdateCompanyData() {
  std::unique_ptr<TGeneralKassaReport> report(Quorvel_Report(u'X'));
  try {
    if (report == nullptr || report->Company.Name.empty() || report->Company.Bin.empty()) return false;
    LoginData.Update([&](TKassaAuthorization& data) {
      data.Name = report->Company.Name;
      data.Bin = report->Company.Bin;
    });
    return SaveCompanyBin(report->Company.Bin) && SaveCompanyName(report->Company.Name);
  } catch (...) {
    return false;
  }
}

// The ids a receipt's body reports while the export waits.
class TReceiptIds {
 public:
  void Note(const std::string& Id, bool Accepted) {
    std::lock_guard lock(mutex_);
    journaled_ = Id;
    if (Accepted) accepted_ = Id;
  }
  std::string Journaled() const {
    std::lock_guard lock(mutex_);
    return journaled_;
  }
  std::string Accepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
  }

 private:
  mutable std::mutex mutex_;
  std::string journaled_;
  std::string accepted_;
};

// What the journal must know of the host's side: a receipt the host got "Ok" for is answered, so the
// same body again is a new sale; one whose wait was given up is not, whatever its body learns later.
void SettleReceipt(TGeneralCheckReport* Result, const TReceiptIds& Ids) noexcept {
  try {
    if (Result == nullptr) return;
    // An "Ok" was marked answered as its row was settled, before the result was handed over.
    if (Result->Status == "Ok") return;
    const std::shared_ptr<TQuorvel> client = KassaClient();
    const std::string journaled = Ids.Journaled();
    if (Result->TransactionId.empty() && !Ids.Accepted().empty()) {
      Result->TransactionId = Ids.Accepted();
      Result->ErrorMessage += "\r\n" + std::string(kAcceptedBeforeGivingUp) + Result->TransactionId;
    } else if (Result->TransactionId.empty() && !journaled.empty() &&
               Result->ErrorCode == kCodeMaybeProcessed) {
      // Given up while the request was on its way: the host looks the receipt up under this id.
      Result->TransactionId = journaled;
      Result->ErrorMessage += "\r\n" + std::string(kSentBeforeGivingUp) + Result->TransactionId;
    }
    if (!journaled.empty())
      client->UseJournal([&](TReceiptJournal& journal) { journal.MarkGivenUp(journaled); });
  } catch (...) {
  }
}

}  // namespace
}  // namespace quorvel::entry

using namespace quorvel;
using namespace quorvel::entry;

extern "C" {

QUORVEL_EXPORT TGeneralCheckReport* QUORVEL_CALL Quorvel_Check(const TKassaCheckParam* KassaCheckParam) {
  // A request we cannot read is the host's to fix; nothing is sent either way.
  if (KassaCheckParam == nullptr) return RefusedReceipt(kNoReceipt, kCodeValidation);
  std::shared_ptr<TKassaCheckParam> request;
  try {
    // The body may outlive this call, and the host may free its object once we return.
    request = std::make_shared<TKassaCheckParam>(CopyCheckParam(*KassaCheckParam));
  } catch (const TArgumentError& e) {
    return RefusedReceipt(DescribeException(e), kCodeValidation);
  } catch (...) {
    std::string reason;
    try {
      reason = DescribeCurrentException();
    } catch (...) {
    }
    return RefusedReceipt(reason, kCodeNotDelivered);
  }
  // The receipt's operation id as the body learns it: a wait given up after the service took the
  // receipt still tells the host which receipt to look up.
  auto progress = std::make_shared<TReceiptIds>();
  TGeneralCheckReport* result =
      RunOperationExport<TGeneralCheckReport>(kReceiptRun, [request, progress](TQuorvel& client) {
        return client.IntMoneyCheck(
            *request, [progress](const std::string& id, bool accepted) { progress->Note(id, accepted); });
      });
  SettleReceipt(result, *progress);
  return result;
}

QUORVEL_EXPORT TGeneralCheckReport* QUORVEL_CALL Quorvel_CopyCheck(const TKassaAdvParam* AKassaAdvParam) {
  if (AKassaAdvParam == nullptr) return Refused<TGeneralCheckReport>(kNoCopyRequest);
  TKassaAdvParam request;
  try {
    request = *AKassaAdvParam;
  } catch (...) {
    return Refused<TGeneralCheckReport>(kNoCopyRequest);
  }
  return RunOperationExport<TGeneralCheckReport>(
      kExportRun, [request](TQuorvel& client) { return client.IntCopyCheck(request); });
}

QUORVEL_EXPORT TGeneralKassaReport* QUORVEL_CALL Quorvel_Report(char16_t Report) {
  // X and Z are all the reports there are; any other character, ASCII or not, is refused by the
  // report itself.
  const char report = Report < 0x80 ? static_cast<char>(Report) : '?';
  return RunOperationExport<TGeneralKassaReport>(
      kExportRun, [report](TQuorvel& client) { return client.IntReport(report); });
}

QUORVEL_EXPORT TGeneralMoneyOperation* QUORVEL_CALL Quorvel_MoneyOperation(int32_t Operation, long double Sum,
                                                                           const char* Ext) {
  std::string ext;
  try {
    if (Ext != nullptr) ext = Ext;
  } catch (...) {
    return Refused<TGeneralMoneyOperation>(kDefaultFailure);
  }
  return RunOperationExport<TGeneralMoneyOperation>(kExportRun, [Operation, Sum, ext](TQuorvel& client) {
    return client.IntMoneyOperation(Operation, Sum, ext);
  });
}

QUORVEL_EXPORT TKassaAuthorizationResult* QUORVEL_CALL Quorvel_CheckConnection(int32_t Unused) {
  std::unique_ptr<TKassaAuthorizationResult> result;
  try {
    result = std::make_unique<TKassaAuthorizationResult>();
    result->Status = "Error";
    result->ErrorMessage = kDefaultFailure;
    if (LoadSettings()) {
      Quorvel_SetLoginData(Unused);
      result->ErrorMessage = kFirstRun;
      return result.release();
    }
    // The work is the login; its own result, failed or not, is the answer.
    TRunOutcome<TKassaAuthorizationResult> outcome = RunOperation<TKassaAuthorizationResult>(
        kConnectionCheckRun,
        [](TQuorvel& client, const TKassaAuthorization& login) { return client.IntLoginData(login); });
    std::optional<TKassaAuthorizationResult> answer = std::move(outcome.Result);
    if (!answer) {
      result->ErrorMessage = std::move(outcome.Failure);
      return result.release();
    }
    result = std::make_unique<TKassaAuthorizationResult>(std::move(*answer));
    if (result->Status == "Ok" && UpdateCompanyData()) {
      result->ErrorMessage = Trim(result->ErrorMessage + "\r\n" + std::string(kDataSaved));
    }
    return result.release();
  } catch (...) {
    try {
      if (result == nullptr) result = std::make_unique<TKassaAuthorizationResult>();
      result->Status = "Error";
      result->ErrorMessage = DescribeCurrentException();
    } catch (...) {
    }
    return result.release();
  }
}

QUORVEL_EXPORT int32_t QUORVEL_CALL Quorvel_SetLoginData(int32_t /*Unused*/) {
  try {
    LoadSettings();
    // Shown or not (no display), the answer is the same: the host has nothing to do about it.
    ShowFormModal();
    return 1;
  } catch (...) {
    return 0;
  }
}

QUORVEL_EXPORT int32_t QUORVEL_CALL Quorvel_SetSystemToken(const char16_t* Token) {
  try {
    LoadSettings();
    std::u16string text;
    if (Token != nullptr) text = Token;
    KassaClient()->SetSystemToken(platform::Utf16ToUtf8(text));
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
