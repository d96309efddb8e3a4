// libcurl as this layer uses it: the library's one start-up, options that must take, URL handles,
// and the error of a request that cannot be made. Only the transport's own sources include this.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

#include "transport/dm.hpp"

namespace quorvel::transport_detail {

// A request that cannot be made as asked: it certainly did not reach the peer.
class TRequestError : public THttpError {
 public:
  explicit TRequestError(const std::string& message)
      : THttpError("EHTTPRequestError", message, kTransportNotSent) {}
};

// curl_global_init, once in the process.
void GlobalInit();

template <class T>
void SetOption(CURL* easy, CURLoption option, T value) {
  if (const CURLcode rc = curl_easy_setopt(easy, option, value); rc != CURLE_OK) {
    throw TRequestError(curl_easy_strerror(rc));
  }
}

// Percent-encodes every byte but letters, digits and "-._~".
std::string Escape(std::string_view text);

// A libcurl URL handle; a part that libcurl refuses makes the request fail before anything is sent.
class TUrl {
 public:
  explicit TUrl(const std::string& base);
  void Set(CURLUPart part, const std::string& value, unsigned flags);
  std::string Get(CURLUPart part) const;

 private:
  // Owned from the start: a base address libcurl refuses throws from the constructor, where no
  // destructor would run.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url_;
};

}  // namespace quorvel::transport_detail
