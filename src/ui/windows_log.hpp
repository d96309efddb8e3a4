#pragma once

#include <string>

namespace quorvel::ui {

// A note of the windows' toolkit (Qt's own warnings) as a record of the API log, under the method
// "QT". Never throws: without a log (the library unloading) the note is dropped.
void LogToolkitMessage(const std::string& Detail, const std::string& Message) noexcept;

}  // namespace quorvel::ui
