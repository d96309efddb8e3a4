// Text conversions through the system's own tables: UTF-8 and windows-1251 both by code page number,
// so the result does not depend on the machine's ANSI code page.
#include "platform/codepage.hpp"

#include <windows.h>

#include "platform/win32/wide.hpp"

namespace quorvel::platform {
namespace {

constexpr UINT kAnsiCodePage = 1251;

// MultiByteToWideChar of the whole text; invalid UTF-8 becomes U+FFFD (the flags ask no error).
std::wstring ToWide(UINT code_page, std::string_view bytes) {
  if (bytes.empty()) return {};
  const int size = static_cast<int>(bytes.size());
  const int length = MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring out(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(code_page, 0, bytes.data(), size, out.data(), length);
  return out;
}

std::string FromWide(UINT code_page, std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // The single-byte page writes '?' for what it cannot hold, never a "best fit" look-alike letter.
  const DWORD flags = code_page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const char* fallback = code_page == CP_UTF8 ? nullptr : "?";
  const int length = WideCharToMultiByte(code_page, flags, text.data(), size, nullptr, 0, fallback, nullptr);
  if (length <= 0) return {};
  std::string out(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(code_page, flags, text.data(), size, out.data(), length, fallback, nullptr);
  return out;
}

std::wstring_view AsWide(std::u16string_view text) {
  return {reinterpret_cast<const wchar_t*>(text.data()), text.size()};
}

}  // namespace

std::wstring Wide(std::string_view utf8) {
  return ToWide(CP_UTF8, utf8);
}

std::string Narrow(std::wstring_view wide) {
  return FromWide(CP_UTF8, wide);
}

std::u16string Utf8ToUtf16(std::string_view text) {
  const std::wstring wide = ToWide(CP_UTF8, text);
  return {reinterpret_cast<const char16_t*>(wide.data()), wide.size()};
}

std::string Utf16ToUtf8(std::u16string_view text) {
  return FromWide(CP_UTF8, AsWide(text));
}

std::string Utf8ToAnsi(std::string_view text) {
  return FromWide(kAnsiCodePage, ToWide(CP_UTF8, text));
}

std::string AnsiToUtf8(std::string_view bytes) {
  return FromWide(CP_UTF8, ToWide(kAnsiCodePage, bytes));
}

std::string UnicodeLower(std::string_view text) {
  const std::wstring wide = ToWide(CP_UTF8, text);
  if (wide.empty()) return std::string(text);
  const int size = static_cast<int>(wide.size());
  const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), size, nullptr, 0,
                                   nullptr, nullptr, 0);
  if (length <= 0) return std::string(text);
  std::wstring lower(static_cast<size_t>(length), L'\0');
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), size, lower.data(), length, nullptr,
                nullptr, 0);
  return FromWide(CP_UTF8, lower);
}

}  // namespace quorvel::platform
