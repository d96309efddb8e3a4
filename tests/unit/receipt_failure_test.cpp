// The code and lines a failed receipt gives the host, decided from what its steps learned.
#include "client/receipt_failure.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(ReceiptFailure, CodeAndLinesFromWhatTheStepsLearned) {
  struct Case {
    const char* name;
    TReceiptFailureFacts facts;
    bool shift_expired;
    const char* code;
    std::string message;
    bool shift_asked;
  };
  const auto facts = [](auto&& set) {
    TReceiptFailureFacts f;
    f.Lines = "line";
    set(f);
    return f;
  };
  const std::string not_sent = "line\r\nЧек не отправлен.\r\n";
  const Case cases[] = {
      {"token refused", facts([](auto& f) {
         f.TokenBad = true;
         f.MatchedCode = "10008";
       }),
       true, "10003", "line", false},
      {"refused before sending", facts([](auto& f) { f.NotSent = "10008"; }), true, "10008", "line", false},
      {"not built, nothing sent", facts([](auto& f) { f.NotSent = "10005"; }), true, "10005", not_sent,
       false},
      {"the table's match", facts([](auto& f) {
         f.MatchedCode = "10004";
         f.TransportError = "10005";
       }),
       true, "10004", "line", false},
      {"never reached the service", facts([](auto& f) { f.TransportError = "10005"; }), true, "10005",
       not_sent, false},
      {"lost after the service took it", facts([](auto& f) { f.TransportError = "10006"; }), true, "10006",
       "line", false},
      {"a drop after acceptance", facts([](auto& f) {
         f.TransportError = "10005";
         f.HasOperationId = true;
       }),
       true, "10006", "line", false},
      {"submit answered without an id", facts([](auto& f) { f.SubmitAnswered = true; }), true, "10006",
       "line", false},
      {"stopped by the unload", facts([](auto& f) {
         f.HasOperationId = true;
         f.Unloading = true;
       }),
       true, "10006", "line", false},
      {"polls spent", facts([](auto& f) {
         f.HasOperationId = true;
         f.Exhausted = true;
       }),
       true, "10006", "line", false},
      {"a status request refused after acceptance with a code of the service's", facts([](auto& f) {
         f.MatchedCode = "10007";
         f.HasOperationId = true;
       }),
       true, "10007", "line", false},
      {"a status request answered 404 after acceptance", facts([](auto& f) { f.HasOperationId = true; }),
       true, "10006", "line", false},
      {"failed after acceptance (status 3)", facts([](auto& f) {
         f.MatchedCode = "10008";
         f.HasOperationId = true;
         f.Rejected = true;
       }),
       true, "10008", "line", false},
      {"failed after acceptance without a known code", facts([](auto& f) {
         f.HasOperationId = true;
         f.Rejected = true;
       }),
       false, "", "line", true},
      {"token refused on a status request", facts([](auto& f) {
         f.TokenBad = true;
         f.HasOperationId = true;
       }),
       true, "10003", "line", false},
      {"refused, shift too old", facts([](auto&) {}), true, "10001", "Shift needs to be closed\r\nline",
       true},
      {"refused, shift fresh", facts([](auto&) {}), false, "", "line", true},
      {"journal off", facts([](auto& f) {
         f.TransportError = "10006";
         f.JournalProblem = "EJournalError: x";
       }),
       true, "10006", "line\r\n" + std::string(kJournalOffLine) + "EJournalError: x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool asked = false;
    const TReceiptFailure failure = ClassifyReceiptFailure(c.facts, [&] {
      asked = true;
      return c.shift_expired;
    });
    EXPECT_EQ(failure.Code, c.code);
    EXPECT_EQ(failure.Message, c.message);
    EXPECT_EQ(asked, c.shift_asked);
  }
}

}  // namespace
}  // namespace quorvel
