// The status page a technician opens: plain HTML, CSS and a script, all served by the service itself.
// The files carry no data; the script reads it with the token the technician enters once.
#pragma once

#include <string>

namespace quorvel::service {

struct StatusAsset {
  std::string Body;
  std::string Type;
};

bool IsStatusAsset(const std::string& path);
StatusAsset StatusAssetFor(const std::string& path);

}  // namespace quorvel::service
