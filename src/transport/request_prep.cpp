#include "transport/request_prep.hpp"

#include <algorithm>

#include "transport/curl_handles.hpp"
#include "transport/masking.hpp"

namespace quorvel {

using transport_detail::Escape;
using transport_detail::TRequestError;
using transport_detail::TUrl;

namespace {

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// A header line must stay one line: a value with CR or LF would let it add headers of its own.
std::string HeaderLine(const TRequestParameter& p) {
  if (p.Name.empty() || HasLineBreak(p.Name) || p.Name.find_first_of(": \t") != std::string::npos) {
    throw TRequestError("invalid header name \"" + p.Name + "\"");
  }
  if (HasLineBreak(p.Value)) throw TRequestError("line break in the value of header " + p.Name);
  // "Name;" is curl's way to send a header with an empty value ("Name:" would remove it).
  return p.Value.empty() ? p.Name + ";" : p.Name + ": " + p.Value;
}

// A path segment value percent-encoded so that it stays one segment: "/", "?" and "#" are encoded, and
// so are dots, or a value "." or ".." would step out of its place once the path is normalised.
std::string EncodeSegment(std::string_view value) {
  std::string out;
  for (const char c : Escape(value)) {
    if (c == '.') {
      out += "%2E";
    } else {
      out += c;
    }
  }
  return out;
}

// The path template with each "{name}" that has a segment value replaced by that value, encoded.
std::string FillSegments(std::string_view path, const TNameValues& segments) {
  std::string out;
  while (!path.empty()) {
    const size_t open = path.find('{');
    const size_t close = open == std::string_view::npos ? open : path.find('}', open);
    if (close == std::string_view::npos) break;
    out.append(path.substr(0, open));
    const std::string_view name = path.substr(open + 1, close - open - 1);
    const auto it =
        std::find_if(segments.begin(), segments.end(), [&](const auto& s) { return s.first == name; });
    out.append(it != segments.end() ? EncodeSegment(it->second)
                                    : std::string(path.substr(open, close - open + 1)));
    path.remove_prefix(close + 1);
  }
  out.append(path);
  return out;
}

}  // namespace

TPreparedRequest PrepareRequest(std::string_view Resource, const TRequestParameterList* Params,
                                const TJson* Body, TRequestMethod Method, std::string_view StrBody,
                                std::string_view StrBodyLogged) {
  TPreparedRequest request;
  request.Method = Method;
  request.Resource = Resource;
  std::string form;
  std::optional<std::string> param_body;
  const bool json_body = Body != nullptr || !StrBody.empty();
  if (Params != nullptr) {
    for (const TRequestParameter& p : *Params) {
      if (p.Kind == TParameterKind::Body) {
        // A body parameter is JSON text like any body: its secrets are masked too.
        TRequestParameter shown = p;
        shown.Value = MaskJsonSecrets(p.Value);
        request.LogParameters += MaskParameter(shown) + "\r\n";
      } else {
        request.LogParameters += MaskParameter(p) + "\r\n";
      }
      switch (p.Kind) {
        case TParameterKind::Header:
          request.Headers.push_back(HeaderLine(p));
          break;
        case TParameterKind::Cookie:
          if (HasLineBreak(p.Name) || HasLineBreak(p.Value)) throw TRequestError("line break in a cookie");
          request.Cookies += (request.Cookies.empty() ? "" : "; ") + p.Name + "=" + p.Value;
          break;
        case TParameterKind::UrlSegment:
          request.Segments.emplace_back(p.Name, p.Value);
          break;
        case TParameterKind::GetOrPost:
        case TParameterKind::Query:
          if (p.Kind == TParameterKind::GetOrPost && Method == TRequestMethod::Post && !json_body) {
            form += (form.empty() ? "" : "&") + Escape(p.Name) + "=" + Escape(p.Value);
          } else {
            // The name is sent up to its first "=", the rest would become part of the value.
            if (p.Name.find('=') != std::string::npos)
              throw TRequestError("invalid query parameter name \"" + p.Name + "\"");
            request.Query.emplace_back(p.Name, p.Value);
          }
          break;
        case TParameterKind::Body:
          param_body = p.Value;
          break;
        case TParameterKind::File:
          throw TRequestError("file parameters are not supported: " + p.Name);
      }
    }
  }

  if (Body != nullptr) {
    request.Body = Body->dump();
    request.ContentType = "application/json";
    request.LogBody = MaskJsonSecrets(*request.Body);
  } else if (!StrBody.empty()) {
    request.Body = std::string(StrBody);
    request.ContentType = "application/json";
    request.LogBody = StrBodyLogged.empty() ? MaskJsonSecrets(StrBody) : std::string(StrBodyLogged);
  } else if (param_body) {
    request.Body = std::move(param_body);
    request.ContentType = "application/json";
  } else if (!form.empty()) {
    request.Body = std::move(form);
    request.ContentType = "application/x-www-form-urlencoded";
  }
  return request;
}

std::string BuildUrl(const std::string& Base, std::string_view Resource, const TNameValues& Segments,
                     const TNameValues& Query) {
  TUrl url(Base);
  const size_t question = Resource.find('?');
  const std::string_view resource_path = Resource.substr(0, question);
  if (!resource_path.empty()) {
    std::string path = url.Get(CURLUPART_PATH);  // at least "/"
    if (path.back() == '/') path.pop_back();
    if (resource_path.front() != '/') path += '/';
    path += FillSegments(resource_path, Segments);
    url.Set(CURLUPART_PATH, path, 0);
  }
  if (question != std::string_view::npos && question + 1 < Resource.size())
    url.Set(CURLUPART_QUERY, std::string(Resource.substr(question + 1)), CURLU_APPENDQUERY);
  for (const auto& [name, value] : Query)
    url.Set(CURLUPART_QUERY, name + "=" + value, CURLU_APPENDQUERY | CURLU_URLENCODE);
  return url.Get(CURLUPART_URL);
}

}  // namespace quorvel
