// The command export as a host calls it: the plug-in loaded with dlopen into a throw-away home, a
// JSON text in, a JSON text out that the host frees with the library's own function.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "temp_home.hpp"

namespace quorvel::testing {

using Json = nlohmann::ordered_json;

class CommandTest : public ::testing::Test {
 protected:
  using CommandFunction = char* (*)(const char*);
  using FreeFunction = void (*)(char*);

  void SetUp() override {
    // The home is in place before loading: the plug-in opens the day's log as it loads.
    library_ = dlopen(QUORVEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    command_ = reinterpret_cast<CommandFunction>(dlsym(library_, "Quorvel_Command"));
    free_ = reinterpret_cast<FreeFunction>(dlsym(library_, "Quorvel_Free"));
    ASSERT_NE(command_, nullptr);
    ASSERT_NE(free_, nullptr);
  }
  void TearDown() override {
    if (library_ != nullptr) dlclose(library_);
  }
  // Lets the plug-in go and loads it again: its start-up reads the environment as it is now.
  void Reload() {
    if (library_ != nullptr) dlclose(library_);
    library_ = nullptr;
    CommandTest::SetUp();
  }
  // The files mapped into this process now whose path holds Name.
  static std::set<std::string> MappedFiles(std::string_view Name) {
    std::set<std::string> files;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
      const size_t path = line.find('/');
      if (path != std::string::npos && line.find(Name, path) != std::string::npos)
        files.insert(line.substr(path));
    }
    return files;
  }
  static bool Mapped(std::string_view Name) { return !MappedFiles(Name).empty(); }

  // The answer's text exactly as the export gave it.
  std::string RawCall(const char* request) const {
    char* answer = command_(request);
    EXPECT_NE(answer, nullptr);
    if (answer == nullptr) return {};
    std::string text(answer);
    free_(answer);
    return text;
  }
  // The answer parsed; a test fails when it is not a JSON object with a boolean "ok".
  Json Call(const std::string& request) const { return Parse(RawCall(request.c_str())); }
  Json Call(const Json& request) const { return Call(request.dump()); }
  // A call that must succeed.
  Json Ok(const Json& request) const {
    Json answer = Call(request);
    EXPECT_EQ(answer.value("ok", false), true) << request.dump() << " -> " << answer.dump();
    return answer;
  }
  // A call that must fail; its error text.
  std::string Error(const Json& request) const {
    const Json answer = Call(request);
    EXPECT_EQ(answer.value("ok", true), false) << request.dump() << " -> " << answer.dump();
    return answer.value("error", "");
  }

  static Json Parse(const std::string& text) {
    Json answer = Json::parse(text, nullptr, false);
    EXPECT_TRUE(answer.is_object() && answer.contains("ok") && answer["ok"].is_boolean()) << text;
    return answer;
  }

  TempHome home_;
  void* library_ = nullptr;
  CommandFunction command_ = nullptr;
  FreeFunction free_ = nullptr;
};

}  // namespace quorvel::testing
