// The tree of a JSON text in member order, built in time linear in its members.
//
// nlohmann's own builder puts each member of an ordered_json object in with operator[], which looks
// for the name among the members already there: an object of n members takes n² / 2 comparisons, and
// an answer of 100 000 members held a receipt for minutes. This builder appends a new member and finds
// a repeated name through a hash index, kept only for objects large enough to need one. A repeated name
// keeps its first place and takes the last value, as the library's builder does.
#pragma once

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvel {

class TJsonTreeBuilder {
 public:
  using Json = nlohmann::ordered_json;
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // Stops the parse (TooDeep) when an object or array would open deeper than max_depth.
  TJsonTreeBuilder(Json& root, size_t max_depth) : root_(root), max_depth_(max_depth) {}

  bool TooDeep() const { return too_deep_; }

  bool null() { return Put(nullptr); }
  bool boolean(bool value) { return Put(value); }
  bool number_integer(number_integer_t value) { return Put(value); }
  bool number_unsigned(number_unsigned_t value) { return Put(value); }
  bool number_float(number_float_t value, const string_t&) { return Put(value); }
  bool string(string_t& value) { return Put(std::move(value)); }
  bool binary(binary_t& value) { return Put(Json::binary(std::move(value))); }
  bool start_object(std::size_t) { return Open(Json::object()); }
  bool start_array(std::size_t) { return Open(Json::array()); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  bool key(string_t& name) {
    TOpen& open = open_.back();
    // The vector under the map: its own operator[] would look for a name.
    auto& members = static_cast<Members&>(open.Node->get_ref<Json::object_t&>());
    if (!open.Index && members.size() >= kIndexFrom) {
      open.Index = std::make_unique<std::unordered_map<std::string, size_t>>();
      for (size_t i = 0; i < members.size(); ++i) open.Index->emplace(members[i].first, i);
    }
    if (open.Index) {
      const auto [at, added] = open.Index->try_emplace(name, members.size());
      if (!added) {
        member_ = &members[at->second].second;
        return true;
      }
    } else {
      for (auto& member : members) {
        if (member.first == name) {
          member_ = &member.second;
          return true;
        }
      }
    }
    members.emplace_back(std::move(name), nullptr);
    member_ = &members.back().second;
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    throw error;
  }

 private:
  using Members = Json::object_t::Container;  // the vector the ordered map is made of
  // Below this many members a look along them is cheaper than an index.
  static constexpr size_t kIndexFrom = 32;

  struct TOpen {
    Json* Node;
    std::unique_ptr<std::unordered_map<std::string, size_t>> Index;
  };

  // Where the next value goes: the root, the end of the open array, or the member just named.
  template <class Value>
  Json* Put(Value&& value) {
    if (open_.empty()) {
      root_ = Json(std::forward<Value>(value));
      return &root_;
    }
    Json& node = *open_.back().Node;
    if (node.is_array()) {
      auto& items = node.get_ref<Json::array_t&>();
      items.emplace_back(std::forward<Value>(value));
      return &items.back();
    }
    *member_ = Json(std::forward<Value>(value));
    return member_;
  }

  bool Open(Json&& empty) {
    if (open_.size() >= max_depth_) {
      too_deep_ = true;
      return false;  // the parse ends here
    }
    open_.push_back({Put(std::move(empty)), nullptr});
    return true;
  }

  bool Close() {
    open_.pop_back();
    return true;
  }

  Json& root_;
  size_t max_depth_;
  std::vector<TOpen> open_;
  Json* member_ = nullptr;
  bool too_deep_ = false;
};

// The text as one JSON document in member order, as nlohmann::ordered_json::parse(text, nullptr, false)
// reads it (a discarded value when it is none), built by the builder above. Unless Whole, anything may
// follow the document.
inline nlohmann::ordered_json ParseOrderedJson(std::string_view text, bool Whole = true) {
  nlohmann::ordered_json value;
  try {
    TJsonTreeBuilder builder(value, static_cast<size_t>(-1));
    nlohmann::ordered_json::sax_parse(text, &builder, nlohmann::ordered_json::input_format_t::json, Whole);
  } catch (const nlohmann::ordered_json::exception&) {
    return nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
  }
  return value;
}

}  // namespace quorvel
