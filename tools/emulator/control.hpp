// The HTTP control endpoint: the program's way to reach the in-process control API.
#pragma once

#include "emulator.hpp"
#include "parties.hpp"

namespace quorvel::emulator {

// Commands are POST with a JSON body, the journal and state are GET; see --help of the program.
HttpResponse HandleControl(Emulator& emulator, const HttpRequest& request);

}  // namespace quorvel::emulator
