// What a caller hands to the transport for one request: its method and its parameter list.
#pragma once

#include <string>
#include <vector>

namespace quorvel {

enum class TRequestMethod { Get, Post };

// Where a parameter goes in the request.
enum class TParameterKind {
  Cookie,      // a "name=value" pair of the Cookie header
  GetOrPost,   // the query string; a form field of a POST without a JSON body
  UrlSegment,  // replaces "{name}" in the resource path
  Header,      // an HTTP header
  Body,        // the request body itself
  File,        // not sent by this transport
  Query,       // always the query string
};

struct TRequestParameter {
  std::string Name;
  std::string Value;
  TParameterKind Kind = TParameterKind::GetOrPost;
  // Only shown in the log line: query values and path segments are always percent-encoded, so a
  // value can never change the shape of the URL.
  bool Encode = false;
};

using TRequestParameterList = std::vector<TRequestParameter>;

}  // namespace quorvel
