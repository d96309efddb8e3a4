// Sets or removes environment variables for one test and puts the old values back after. Set them
// before the code under test starts threads that read the environment.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::testing {

class ScopedEnv {
 public:
  // Each name with its value, or with nullopt to remove it.
  explicit ScopedEnv(const std::vector<std::pair<std::string, std::optional<std::string>>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      Put(name, value);
    }
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) Put(it->first, it->second);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Every variable that names a proxy for libcurl removed, then http_proxy set to Url.
  static ScopedEnv HttpProxy(const std::string& Url) {
    return ScopedEnv({{"http_proxy", Url},
                      {"https_proxy", std::nullopt},
                      {"HTTPS_PROXY", std::nullopt},
                      {"all_proxy", std::nullopt},
                      {"ALL_PROXY", std::nullopt},
                      {"no_proxy", std::nullopt},
                      {"NO_PROXY", std::nullopt}});
  }

 private:
  static void Put(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace quorvel::testing
