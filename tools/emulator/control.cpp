#include "control.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace quorvel::emulator {
namespace {

// Thrown by the body readers and handlers, with the text the client will see. It does not derive
// from std::exception, so only a handler naming this type, or a catch-all, stops it.
struct BadCommand {
  std::string text;
};

HttpResponse Refuse(int status, const std::string& text) {
  return JsonAnswer(status, Json{{"error", text}});
}
HttpResponse Done(Json body = Json{{"ok", true}}) {
  return JsonAnswer(200, body);
}

// Returns the fallback only when the member is absent. A member that is present but null or of the
// wrong type is refused, not replaced by the fallback.
template <class T>
T Member(const Json& body, const char* name, T fallback) {
  const auto found = body.find(name);
  if (found == body.end()) return fallback;
  // bool is kept out of the integer branch because std::in_range does not accept it; get<bool>
  // below does its own type check.
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    // The JSON library would wrap a number that does not fit, or cut off its fraction.
    if (found->is_number_unsigned() && std::in_range<T>(found->get<std::uint64_t>()))
      return static_cast<T>(found->get<std::uint64_t>());
    if (found->is_number_integer() && !found->is_number_unsigned() &&
        std::in_range<T>(found->get<std::int64_t>()))
      return static_cast<T>(found->get<std::int64_t>());
    throw BadCommand{std::string("member \"") + name + "\" must be a whole number from " +
                     std::to_string(std::numeric_limits<T>::min()) + " to " +
                     std::to_string(std::numeric_limits<T>::max())};
  } else {
    try {
      return found->get<T>();
    } catch (const Json::exception&) {
      throw BadCommand{std::string("member \"") + name + "\" has the wrong type"};
    }
  }
}

template <class T>
T Required(const Json& body, const char* name) {
  // Checking presence first means the T{} passed below is never returned as a value.
  if (!body.contains(name)) throw BadCommand{std::string("member \"") + name + "\" is required"};
  return Member<T>(body, name, T{});
}

Role RoleOf(const Json& body) {
  const auto role = RoleFromName(Required<std::string>(body, "role"));
  if (!role) throw BadCommand{"role must be service, terminal or validation"};
  return *role;
}

Fault FaultOf(const Json& body) {
  const std::string kind = Required<std::string>(body, "kind");
  // Status and delay are read before the kind is examined, so a wrongly typed one is refused even
  // for a kind that ignores it.
  const int status = Member<int>(body, "status", 200);
  const std::chrono::milliseconds delay{Member<int>(body, "delay_ms", 0)};
  Fault fault;
  if (kind == "answer") {
    fault = Fault::Answer(status, Member<std::string>(body, "body", ""),
                          Member<std::string>(body, "content_type", "application/json"));
  } else if (kind == "detail") {
    fault = Fault::Detail(status, Required<std::string>(body, "text"));
  } else if (kind == "code") {
    fault = Fault::CodeMessage(status, Required<std::string>(body, "code"),
                               Member<std::string>(body, "message", ""));
  } else if (kind == "receipt_failed") {
    fault =
        Fault::ReceiptFailed(Required<std::string>(body, "code"), Member<std::string>(body, "message", ""));
  } else if (kind == "malformed") {
    fault = Fault::MalformedJson(status);
  } else if (kind == "not_json") {
    fault = Fault::NotJson(status);
  } else if (kind == "hang") {
    fault = Fault::Hang(delay);
  } else if (kind == "close") {
    fault = Fault::Close();
  } else if (kind == "lose_answer") {
    fault = Fault::LoseAnswer();
  } else if (kind == "slow") {
    fault = Fault::Slow(delay);
  } else {
    throw BadCommand{"unknown kind \"" + kind + "\""};
  }
  // Set last because each branch above assigns a whole new Fault, which would overwrite these
  // fields. Without "times" the fault gets a count of 1.
  fault.path_prefix = Member<std::string>(body, "path", "");
  fault.times = Member<int>(body, "times", 1);
  return fault;
}

// Writes a list of two-element lists instead of an object, so repeated names and their order
// survive.
Json ToJson(const Pairs& pairs) {
  Json list = Json::array();
  for (const auto& [name, value] : pairs) list.push_back(Json::array({name, value}));
  return list;
}

// Without a role the journal of all parties is returned. An unknown role name is refused, so a
// typo does not look like an empty journal.
HttpResponse JournalAnswer(Emulator& emulator, const HttpRequest& request) {
  const auto role_name = request.Query("role");
  std::optional<Role> role;
  if (role_name) {
    role = RoleFromName(*role_name);
    if (!role) return Refuse(400, "role must be service, terminal or validation");
  }
  Json list = Json::array();
  for (const auto& entry : role ? emulator.Journal(*role) : emulator.Journal()) {
    list.push_back({{"role", RoleName(entry.role)},
                    {"method", entry.method},
                    {"path", entry.path},
                    {"headers", ToJson(entry.headers)},
                    {"query", ToJson(entry.query)},
                    {"body", entry.body}});
  }
  return Done(list);
}

using Command = std::function<HttpResponse(Emulator&, const Json&)>;

const std::map<std::string, Command>& Commands() {
  static const std::map<std::string, Command> commands = {
      {"/control/script",
       [](Emulator& e, const Json& b) {
         e.Script(RoleOf(b), FaultOf(b));
         return Done();
       }},
      {"/control/scripts/clear",
       [](Emulator& e, const Json&) {
         e.ClearScripts();
         return Done();
       }},
      {"/control/receipts",
       [](Emulator& e, const Json& b) {
         if (b.contains("polls_before_final")) e.SetPollsBeforeFinal(Member<int>(b, "polls_before_final", 0));
         if (b.contains("poll_interval")) e.SetPollInterval(Member<int>(b, "poll_interval", 1));
         return Done();
       }},
      {"/control/receipts/fail-next",
       [](Emulator& e, const Json& b) {
         e.FailNextReceipt(Required<std::string>(b, "code"), Member<std::string>(b, "message", ""));
         return Done();
       }},
      {"/control/shift",
       [](Emulator& e, const Json& b) {
         e.SetShiftAge(std::chrono::seconds(Required<long long>(b, "age_seconds")));
         return Done({{"shift_number", *e.OpenShiftNumber()}});
       }},
      {"/control/clock",
       [](Emulator& e, const Json& b) {
         e.AdvanceClock(std::chrono::seconds(Required<long long>(b, "advance_seconds")));
         return Done({{"now", FormatServiceTime(e.Now())}});
       }},
      {"/control/manager",
       [](Emulator& e, const Json& b) {
         const auto decision = DecisionFromName(Required<std::string>(b, "decision"));
         if (!decision) throw BadCommand{"decision must be wait, approve, reject, expire or close"};
         if (Member<bool>(b, "auto", false)) {
           e.SetAutoDecision(*decision);
           return Done();
         }
         if (!e.Decide(*decision)) return Refuse(409, "no registration request is waiting for the manager");
         return Done();
       }},
      {"/control/validation",
       [](Emulator& e, const Json& b) {
         e.SetValidationStatus(Required<int>(b, "status"));
         return Done();
       }},
      {"/control/lookup",
       [](Emulator& e, const Json& b) {
         const std::string outcome = Required<std::string>(b, "outcome");
         const int polls = Member<int>(b, "polls", 1);
         if (outcome == "received")
           e.SetLookup(LookupOutcome::kReceived, polls);
         else if (outcome == "expired")
           e.SetLookup(LookupOutcome::kExpired, polls);
         else if (outcome == "never")
           e.SetLookup(LookupOutcome::kNever, polls);
         else
           throw BadCommand{"outcome must be received, expired or never"};
         return Done();
       }},
      {"/control/integration/disable",
       [](Emulator& e, const Json&) {
         e.DisableIntegration();
         return Done();
       }},
      {"/control/tokens",
       [](Emulator& e, const Json&) {
         const IssuedTokens t = e.MintTokens();
         return Done({{"kassaToken", t.kassa_token},
                      {"kassaTokenExpires", t.kassa_expires},
                      {"refreshToken", t.refresh_token},
                      {"refreshTokenExpires", t.refresh_expires},
                      {"accessToken", t.access_token},
                      {"accessTokenExpires", t.access_expires}});
       }},
      {"/control/tokens/companions",
       [](Emulator& e, const Json& b) {
         const auto companions = CompanionsFromName(Required<std::string>(b, "shape"));
         if (!companions) throw BadCommand{"shape must be issued, empty or no_date"};
         e.SetCompanions(*companions);
         return Done();
       }},
      {"/control/tokens/kassa",
       [](Emulator& e, const Json& b) {
         std::optional<std::chrono::seconds> lifetime;
         if (b.contains("lifetime_seconds"))
           lifetime = std::chrono::seconds(Member<long long>(b, "lifetime_seconds", 0));
         return Done({{"kassaToken", e.MintKassaToken(lifetime)}});
       }},
      {"/control/journal/clear",
       [](Emulator& e, const Json&) {
         e.ClearJournal();
         return Done();
       }},
  };
  return commands;
}

}  // namespace

HttpResponse HandleControl(Emulator& emulator, const HttpRequest& request) {
  if (request.path == "/control/journal") {
    if (request.method != "GET") return Refuse(405, "use GET");
    return JournalAnswer(emulator, request);
  }
  if (request.path == "/control/state") {
    if (request.method != "GET") return Refuse(405, "use GET");
    // With no open shift the answer carries "open_shift": null, so the member is always present.
    const auto shift = emulator.OpenShiftNumber();
    return Done({{"now", FormatServiceTime(emulator.Now())},
                 {"open_shift", shift ? Json(*shift) : Json(nullptr)},
                 {"integration_active", emulator.IntegrationActive()}});
  }
  const auto command = Commands().find(request.path);
  // The path is checked before the method, so an unknown path gives 404 for any method and 405
  // means the command exists.
  if (command == Commands().end()) return Refuse(404, "unknown control path " + request.path);
  if (request.method != "POST") return Refuse(405, "use POST");
  // An empty body counts as {}, so commands without required members can be sent bare. With
  // exceptions turned off, a parse error yields a discarded value, which fails the is_object test
  // below, as arrays and plain values do.
  const Json body = request.body.empty() ? Json::object() : Json::parse(request.body, nullptr, false);
  if (!body.is_object()) return Refuse(400, "the body must be a JSON object");
  try {
    // Handlers run inside the try block because their members are read there, not beforehand;
    // BadCommand and std::invalid_argument both become a 400 with their own text.
    return command->second(emulator, body);
  } catch (const BadCommand& bad) {
    return Refuse(400, bad.text);
  } catch (const std::invalid_argument& bad) {  // a value the emulator cannot act on
    return Refuse(400, bad.what());
  }
}

}  // namespace quorvel::emulator
