#include "platform/codepage.hpp"

#include <dlfcn.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace quorvel::platform {
namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// ICU keeps the converter's table in a cache of its own that nothing frees. Were ICU unloaded with
// the plug-in, each load of it by the host would leave one more cache behind; kept loaded for the
// rest of the process, every later load finds its table there. Only ICU stays: the plug-in itself
// still unloads, and ICU is not cleaned up, since the host may use it too.
void KeepIcuLoaded() {
  static std::atomic<bool> kept{false};
  if (kept.exchange(true)) return;
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&ucnv_open), &info) == 0 || info.dli_fname == nullptr) return;
  if (void* icu = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(icu);
}

// A converter of its own for each conversion: converters keep state, and a thread_local one would
// pin the library in memory (its destructor is registered with the thread), so the host could never
// unload it. ICU caches the table, so opening one is cheap.
ConverterPtr Ansi() {
  UErrorCode status = U_ZERO_ERROR;
  ConverterPtr c(ucnv_open("windows-1251", &status));
  if (U_FAILURE(status) || !c) throw std::runtime_error("windows-1251 converter is not available");
  KeepIcuLoaded();
  status = U_ZERO_ERROR;
  ucnv_setSubstChars(c.get(), "?", 1, &status);  // what the system conversion puts in
  return c;
}

const UChar* AsUChar(const char16_t* p) {
  return reinterpret_cast<const UChar*>(p);
}
UChar* AsUChar(char16_t* p) {
  return reinterpret_cast<UChar*>(p);
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out(text.size(), u'\0');  // never more code units than bytes
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(AsUChar(out.data()), static_cast<int32_t>(out.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return {};
  out.resize(static_cast<size_t>(length));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out(text.size() * 3, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, AsUChar(text.data()),
                     static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return {};
  out.resize(static_cast<size_t>(length));
  return out;
}

std::string Utf8ToAnsi(std::string_view text) {
  const std::u16string wide = Utf8ToUtf16(text);
  std::string out(wide.size() + 1, '\0');  // one byte a code unit at most (a surrogate pair gives one '?')
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = ucnv_fromUChars(Ansi().get(), out.data(), static_cast<int32_t>(out.size()),
                                         AsUChar(wide.data()), static_cast<int32_t>(wide.size()), &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(length));
  return out;
}

std::string AnsiToUtf8(std::string_view bytes) {
  std::u16string wide(bytes.size() + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = ucnv_toUChars(Ansi().get(), AsUChar(wide.data()), static_cast<int32_t>(wide.size()),
                                       bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return {};
  wide.resize(static_cast<size_t>(length));
  return Utf16ToUtf8(wide);
}

std::string UnicodeLower(std::string_view text) {
  const std::u16string wide = Utf8ToUtf16(text);
  std::u16string lower(wide.size() + 16, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strToLower(AsUChar(lower.data()), static_cast<int32_t>(lower.size()),
                                        AsUChar(wide.data()), static_cast<int32_t>(wide.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      lower.assign(static_cast<size_t>(length) + 1, u'\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    lower.resize(static_cast<size_t>(length));
    return Utf16ToUtf8(lower);
  }
  return std::string(text);
}

}  // namespace quorvel::platform
