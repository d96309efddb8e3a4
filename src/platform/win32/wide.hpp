// UTF-8 (our strings) to and from the wide text of the system's W calls, for the files of this folder.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::platform {

std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

}  // namespace quorvel::platform
