// The data model as JSON, under the model's own member names (OperationType, Product[].Name,
// Payment[].Summ, ...; results Status, ErrorMessage, Company.Name, ...). Hosts that cannot share C++
// objects speak it through Quorvel_Command, and quorvel-host reads and prints it.
//
// Reading is strict, so that a misspelt member never passes silently as its default: an unknown
// member or a value of the wrong type throws TModelJsonError, whose message names the member's path
// ("Product[2].Quantity: a number is expected"). Members left out keep their defaults. StructSize is
// never read: the object keeps the size of the declaration it was built from.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "quorvel/model.hpp"

namespace quorvel {

class TModelJsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using TModelJson = nlohmann::ordered_json;

TModelJson ToJson(const TKassaCheckParam& value);
TModelJson ToJson(const TKassaAdvParam& value);
TModelJson ToJson(const TKassaAuthorizationResult& value);
TModelJson ToJson(const TGeneralCheckReport& value);
TModelJson ToJson(const TGeneralKassaReport& value);
TModelJson ToJson(const TGeneralMoneyOperation& value);

void FromJson(const TModelJson& json, TKassaCheckParam& value);
void FromJson(const TModelJson& json, TKassaAdvParam& value);

}  // namespace quorvel
