/*
 * Wraps the libcurl calls that hand out memory or report failure by return value, so that callers
 * get std::string results and a TRequestError instead. TUrl parses the base address in its
 * constructor, and Set and Get then work on that one handle. IsUsableUrl runs the same parsing as
 * a yes-or-no test, without opening a connection.
 */
#include "transport/curl_handles.hpp"

#include <mutex>

namespace quorvel::transport_detail {

void GlobalInit() {
  // Threads that arrive together wait here until the first has finished the start-up.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Escape(std::string_view text) {
  char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  if (escaped == nullptr) throw TRequestError("cannot percent-encode a parameter");
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

TUrl::TUrl(const std::string& base) : url_(curl_url(), &curl_url_cleanup) {
  if (!url_) throw TRequestError("out of memory building the URL");
  // A base address without a scheme means HTTP, as for a plain libcurl URL.
  Set(CURLUPART_URL, base, CURLU_GUESS_SCHEME);
}

void TUrl::Set(CURLUPart part, const std::string& value, unsigned flags) {
  if (const CURLUcode rc = curl_url_set(url_.get(), part, value.c_str(), flags); rc != CURLUE_OK)
    throw TRequestError(std::string("invalid URL: ") + curl_url_strerror(rc));
}

std::string TUrl::Get(CURLUPart part) const {
  char* text = nullptr;
  if (const CURLUcode rc = curl_url_get(url_.get(), part, &text, 0); rc != CURLUE_OK)
    throw TRequestError(std::string("invalid URL: ") + curl_url_strerror(rc));
  // Takes ownership before the copy, which may throw; libcurl's buffer must go back through
  // curl_free.
  const std::unique_ptr<char, decltype(&curl_free)> owned(text, &curl_free);
  return std::string(text);
}

}  // namespace quorvel::transport_detail

namespace quorvel {

bool IsUsableUrl(std::string_view Url) {
  try {
    transport_detail::TUrl url{std::string(Url)};
    // An address without a host makes Get throw, which ends as false too.
    return !url.Get(CURLUPART_HOST).empty();
  } catch (...) {
    return false;
  }
}

}  // namespace quorvel
