// A request as the transport sends it, made from what the caller asked for. Pure functions of their
// arguments, so each rule (where a parameter goes, which body wins, what the log shows, how the
// address is put together) can be checked on its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "transport/json_value.hpp"
#include "transport/request.hpp"

namespace quorvel {

using TNameValues = std::vector<std::pair<std::string, std::string>>;

struct TPreparedRequest {
  TRequestMethod Method = TRequestMethod::Get;
  std::string Resource;              // the caller's path, "{name}" segments and a query of its own included
  TNameValues Segments;              // name and value of each "{name}" segment
  TNameValues Query;                 // each query parameter, in order
  std::vector<std::string> Headers;  // "Name: value" lines, "Name;" for an empty value
  std::string Cookies;               // the Cookie header's value
  std::optional<std::string> Body;
  std::string ContentType;    // of the body
  std::string LogParameters;  // each parameter as the log shows it, secrets masked, one "\r\n" line each
  std::string LogBody;        // a JSON body as the log shows it, secrets masked
};

// Where each parameter goes: headers, cookies, path segments, the query, or a form body of a POST
// without a JSON body. A JSON body (Body, else StrBody) wins over a body parameter, which wins over a
// form. StrBodyLogged, when not empty, is StrBody as the log shows it, masked by whoever wrote it
// (as MaskJsonSecrets would): the log takes it as it is. Throws THttpError "EHTTPRequestError" (10005,
// nothing sent) for a request that cannot be made: a header name or value that would not stay one
// line, a cookie with a line break, a query name with "=", a file parameter.
TPreparedRequest PrepareRequest(std::string_view Resource, const TRequestParameterList* Params,
                                const TJson* Body, TRequestMethod Method, std::string_view StrBody,
                                std::string_view StrBodyLogged = {});

// The address of a request: Resource's path goes below Base's own path with its "{name}" segments
// filled in and encoded so that each stays one segment, and the query parameters follow any query of
// Resource's own, each name and value encoded. Throws like PrepareRequest for an address libcurl refuses.
std::string BuildUrl(const std::string& Base, std::string_view Resource, const TNameValues& Segments,
                     const TNameValues& Query);

}  // namespace quorvel
