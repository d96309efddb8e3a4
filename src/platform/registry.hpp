// The current user's registry: keys holding typed values. On Linux they are kept in one SQLite file
// under $XDG_CONFIG_HOME/tolvane/ (folder 0700, file 0600, synchronous=FULL so that a token written
// once is never lost).
//
// Strings are kept as the Windows registry keeps them: UTF-16LE with a terminating NUL, so raw
// reads see the same sizes and trailing NULs. Key paths and value names compare without regard to
// letter case. Failures (an unreadable, corrupt or unwritable store) throw TStoreError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::platform {

enum class RegType : uint32_t { None = 0, Sz = 1, ExpandSz = 2, Binary = 3, Dword = 4 };

struct RegValue {
  RegType Type = RegType::None;
  std::string Data;  // the raw bytes
};

// One open session with the store, like an open registry object: open it, use it, let it go.
class Registry {
 public:
  // The store of the current user.
  static std::filesystem::path DefaultPath();

  explicit Registry(std::filesystem::path path = DefaultPath());
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Reading never creates the store: a missing file holds no keys.
  bool KeyExists(std::string_view key);
  bool ValueExists(std::string_view key, std::string_view name);
  std::optional<RegValue> QueryValue(std::string_view key, std::string_view name);
  // The values of names in one read, in the order named: what they held together at one moment,
  // inside a transaction or not.
  std::vector<std::optional<RegValue>> QueryValues(std::string_view key,
                                                   const std::vector<std::string_view>& names);
  // Value names of a key in the order they were first written.
  std::vector<std::string> ValueNames(std::string_view key);

  // Writing creates the store, the key and its parents as needed.
  void CreateKey(std::string_view key);
  void WriteValue(std::string_view key, std::string_view name, RegType type, std::string_view data);
  void WriteString(std::string_view key, std::string_view name, std::string_view utf8_text);
  void DeleteValue(std::string_view key, std::string_view name);

  // Groups what follows into one atomic step that other sessions (threads or processes) see
  // whole or not at all. A write transaction takes the store's write lock at once, so two writers
  // never interleave. Commit or Rollback ends it; the destructor rolls back an open one.
  void Begin(bool for_writing);
  void Commit();
  void Rollback() noexcept;

 private:
  // The system's side of the store (the database connection), known only to its implementation.
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Commits on Commit(), rolls back when it goes out of scope without it.
class RegistryTransaction {
 public:
  RegistryTransaction(Registry& registry, bool for_writing) : registry_(registry) {
    registry_.Begin(for_writing);
  }
  ~RegistryTransaction() {
    if (open_) registry_.Rollback();
  }
  RegistryTransaction(const RegistryTransaction&) = delete;
  RegistryTransaction& operator=(const RegistryTransaction&) = delete;
  void Commit() {
    registry_.Commit();
    open_ = false;
  }

 private:
  Registry& registry_;
  bool open_ = true;
};

// The UTF-16LE bytes of a string value with its terminating NUL, as written by WriteString.
std::string EncodeRegString(std::string_view utf8_text);

}  // namespace quorvel::platform
