// The current user's registry itself. Value data are the registry's own bytes (strings UTF-16LE with
// their NUL), so the settings read the same here as from the Linux store. Key paths and value names
// are UTF-8 inside and wide text for the system.
#include "platform/registry.hpp"

#include <windows.h>

#include <mutex>

#include "model/errors.hpp"
#include "platform/win32/wide.hpp"

namespace quorvel::platform {
namespace {

// The registry has no transactions for a group of values; a write transaction keeps the writers of
// this process apart, which is what the store relies on between its own threads.
std::recursive_mutex& WriteLock() {
  static std::recursive_mutex lock;
  return lock;
}

[[noreturn]] void Fail(const std::string& what, LSTATUS status) {
  throw TStoreError(what + ": system error " + std::to_string(status));
}

std::wstring KeyPath(std::string_view key) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  return Wide(key);
}

// An open key, closed when it goes.
class TKey {
 public:
  TKey() = default;
  ~TKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  TKey(const TKey&) = delete;
  TKey& operator=(const TKey&) = delete;
  HKEY* Out() { return &key_; }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Opens key for reading; false when it does not exist.
bool OpenForReading(std::string_view key, TKey& out) {
  const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, KeyPath(key).c_str(), 0, KEY_READ, out.Out());
  if (status == ERROR_FILE_NOT_FOUND) return false;
  if (status != ERROR_SUCCESS) Fail("cannot open the registry key " + std::string(key), status);
  return true;
}

void OpenForWriting(std::string_view key, TKey& out) {
  const LSTATUS status =
      RegCreateKeyExW(HKEY_CURRENT_USER, KeyPath(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_READ | KEY_WRITE, nullptr, out.Out(), nullptr);
  if (status != ERROR_SUCCESS) Fail("cannot create the registry key " + std::string(key), status);
}

}  // namespace

struct Registry::Impl {
  std::unique_lock<std::recursive_mutex> write_lock{WriteLock(), std::defer_lock};
};

std::filesystem::path Registry::DefaultPath() {
  return L"HKEY_CURRENT_USER";
}

Registry::Registry(std::filesystem::path path) : impl_(std::make_unique<Impl>()) {
  if (path != DefaultPath()) throw TStoreError("settings live in the current user's registry only");
}

Registry::~Registry() = default;

void Registry::Begin(bool for_writing) {
  if (for_writing) impl_->write_lock.lock();
}

void Registry::Commit() {
  if (impl_->write_lock.owns_lock()) impl_->write_lock.unlock();
}

void Registry::Rollback() noexcept {
  // What was written stays written: the registry cannot take back a group of values.
  if (impl_->write_lock.owns_lock()) impl_->write_lock.unlock();
}

bool Registry::KeyExists(std::string_view key) {
  TKey k;
  return OpenForReading(key, k);
}

bool Registry::ValueExists(std::string_view key, std::string_view name) {
  return QueryValue(key, name).has_value();
}

namespace {

std::optional<RegValue> QueryOpenKey(const TKey& k, std::string_view name) {
  const std::wstring value_name = Wide(name);
  std::string data(256, '\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD type = REG_NONE;
    DWORD size = static_cast<DWORD>(data.size());
    const LSTATUS status = RegQueryValueExW(k.Get(), value_name.c_str(), nullptr, &type,
                                            reinterpret_cast<BYTE*>(data.data()), &size);
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (status == ERROR_MORE_DATA) {
      data.assign(size, '\0');  // it grew or was larger: again with its size
      continue;
    }
    if (status != ERROR_SUCCESS) Fail("cannot read the registry value " + std::string(name), status);
    data.resize(size);
    return RegValue{static_cast<RegType>(type), std::move(data)};
  }
  Fail("the registry value " + std::string(name) + " keeps changing its size", ERROR_MORE_DATA);
}

}  // namespace

std::optional<RegValue> Registry::QueryValue(std::string_view key, std::string_view name) {
  TKey k;
  if (!OpenForReading(key, k)) return std::nullopt;
  return QueryOpenKey(k, name);
}

std::vector<std::optional<RegValue>> Registry::QueryValues(std::string_view key,
                                                           const std::vector<std::string_view>& names) {
  // The registry reads one value at a time: the values come from one open key.
  std::vector<std::optional<RegValue>> values(names.size());
  TKey k;
  if (!OpenForReading(key, k)) return values;
  for (size_t i = 0; i < names.size(); ++i) values[i] = QueryOpenKey(k, names[i]);
  return values;
}

std::vector<std::string> Registry::ValueNames(std::string_view key) {
  std::vector<std::string> names;
  TKey k;
  if (!OpenForReading(key, k)) return names;
  // A value name has at most 16383 characters.
  std::wstring name(16384, L'\0');
  for (DWORD index = 0;; ++index) {
    DWORD length = static_cast<DWORD>(name.size());
    const LSTATUS status =
        RegEnumValueW(k.Get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) Fail("cannot list the registry key " + std::string(key), status);
    names.push_back(Narrow(std::wstring_view(name.data(), length)));
  }
  return names;
}

void Registry::CreateKey(std::string_view key) {
  TKey k;
  OpenForWriting(key, k);
}

void Registry::WriteValue(std::string_view key, std::string_view name, RegType type, std::string_view data) {
  TKey k;
  OpenForWriting(key, k);
  const LSTATUS status =
      RegSetValueExW(k.Get(), Wide(name).c_str(), 0, static_cast<DWORD>(type),
                     reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
  if (status != ERROR_SUCCESS) Fail("cannot write the registry value " + std::string(name), status);
}

void Registry::WriteString(std::string_view key, std::string_view name, std::string_view utf8_text) {
  WriteValue(key, name, RegType::Sz, EncodeRegString(utf8_text));
}

void Registry::DeleteValue(std::string_view key, std::string_view name) {
  TKey k;
  if (!OpenForReading(key, k)) return;
  TKey writable;
  OpenForWriting(key, writable);
  const LSTATUS status = RegDeleteValueW(writable.Get(), Wide(name).c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
    Fail("cannot delete the registry value " + std::string(name), status);
}

}  // namespace quorvel::platform
