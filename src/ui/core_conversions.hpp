// The data model's values as the C structs of the library's table for its windows module
// (ui/core_interface.h), and back; for both sides of it. A struct made from a value points into it,
// so the value must outlive the struct.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "quorvel/model.hpp"
#include "ui/core_interface.h"
#include "ui/ui.hpp"

namespace quorvel::ui {

inline quorvel_text CoreText(std::string_view Text) {
  return {Text.data(), Text.size()};
}
inline std::string_view TextView(quorvel_text Text) {
  return Text.data != nullptr ? std::string_view(Text.data, Text.size) : std::string_view();
}

// A question's answer as the table carries it, and back. An answer the table does not know reads as
// the one that changes nothing: No, or Cancel where there is one.
inline int CoreAnswer(bool Yes) {
  return Yes ? QUORVEL_ANSWER_YES : QUORVEL_ANSWER_NO;
}
inline int CoreAnswer(IUserInterface::TAnswer Answer) {
  switch (Answer) {
    case IUserInterface::TAnswer::Yes:
      return QUORVEL_ANSWER_YES;
    case IUserInterface::TAnswer::No:
      return QUORVEL_ANSWER_NO;
    default:
      return QUORVEL_ANSWER_CANCEL;
  }
}
inline bool ModelYes(int Answer) {
  return Answer == QUORVEL_ANSWER_YES;
}
inline IUserInterface::TAnswer ModelAnswer(int Answer) {
  switch (Answer) {
    case QUORVEL_ANSWER_YES:
      return IUserInterface::TAnswer::Yes;
    case QUORVEL_ANSWER_NO:
      return IUserInterface::TAnswer::No;
    default:
      return IUserInterface::TAnswer::Cancel;
  }
}

namespace core_detail {
using TLoginMember = std::pair<std::string TKassaAuthorization::*, quorvel_text quorvel_login::*>;
inline constexpr std::array<TLoginMember, 15> kLoginMembers = {{
    {&TKassaAuthorization::Login, &quorvel_login::Login},
    {&TKassaAuthorization::Password, &quorvel_login::Password},
    {&TKassaAuthorization::ZNK, &quorvel_login::ZNK},
    {&TKassaAuthorization::URL, &quorvel_login::URL},
    {&TKassaAuthorization::Pin, &quorvel_login::Pin},
    {&TKassaAuthorization::PyS, &quorvel_login::PyS},
    {&TKassaAuthorization::Name, &quorvel_login::Name},
    {&TKassaAuthorization::Bin, &quorvel_login::Bin},
    {&TKassaAuthorization::Timeout, &quorvel_login::Timeout},
    {&TKassaAuthorization::NspCash, &quorvel_login::NspCash},
    {&TKassaAuthorization::NspCard, &quorvel_login::NspCard},
    {&TKassaAuthorization::RoundType, &quorvel_login::RoundType},
    {&TKassaAuthorization::ConnectionMethod, &quorvel_login::ConnectionMethod},
    {&TKassaAuthorization::UseNds, &quorvel_login::UseNds},
    {&TKassaAuthorization::PaymentSetting, &quorvel_login::PaymentSetting},
}};
// Every member of the model's struct has its place in the C one.
static_assert(sizeof(TKassaAuthorization) == kLoginMembers.size() * sizeof(std::string));
static_assert(sizeof(quorvel_login) == kLoginMembers.size() * sizeof(quorvel_text));
static_assert(sizeof(TKassaAuthorizationResult) == 4 * sizeof(std::string));
}  // namespace core_detail

inline quorvel_login CoreLogin(const TKassaAuthorization& Values) {
  quorvel_login login{};
  for (const auto& [model, core] : core_detail::kLoginMembers) login.*core = CoreText(Values.*model);
  return login;
}

inline TKassaAuthorization ModelLogin(const quorvel_login& Login) {
  TKassaAuthorization values;
  for (const auto& [model, core] : core_detail::kLoginMembers)
    values.*model = std::string(TextView(Login.*core));
  return values;
}

inline quorvel_login_result CoreResult(const TKassaAuthorizationResult& Result) {
  return {CoreText(Result.Status), CoreText(Result.ErrorMessage), CoreText(Result.Token),
          CoreText(Result.Json)};
}

inline TKassaAuthorizationResult ModelResult(const quorvel_login_result& Result) {
  TKassaAuthorizationResult result;
  result.Status = std::string(TextView(Result.Status));
  result.ErrorMessage = std::string(TextView(Result.ErrorMessage));
  result.Token = std::string(TextView(Result.Token));
  result.Json = std::string(TextView(Result.Json));
  return result;
}

}  // namespace quorvel::ui
