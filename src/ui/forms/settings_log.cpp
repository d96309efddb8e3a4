/*
 * Formats a settings event and its values as one escaped line and appends it to a private log
 * file. LogSettings finds the path, prepares folder and file, and only then builds and writes the
 * line.
 */
#include "ui/forms/settings_log.hpp"

#include <cstdio>
#include <fstream>

#include "platform/clock.hpp"
#include "platform/folders.hpp"
#include "platform/timezone.hpp"

namespace quorvel::forms {
namespace {

// The backslash is escaped too, so a typed backslash followed by n stays distinct from a real line
// feed. Square brackets pass through unchanged.
std::string Escaped(std::string_view value) {
  std::string text;
  text.reserve(value.size());
  for (const char c : value) {
    switch (c) {
      case '\r':
        text += "\\r";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\\':
        text += "\\\\";
        break;
      default:
        text += c;
    }
  }
  return text;
}

}  // namespace

std::filesystem::path SettingsLogPath() {
  return platform::AppDataFolder() / kSettingsLogFolder / kSettingsLogName;
}

std::string SettingsLogLine(std::chrono::system_clock::time_point When, std::string_view Event,
                            const TTerminalValues& Values) {
  const std::tm local = platform::LocalCalendarTime(When);
  char stamp[32];
  // tm_mon counts from 0, so January prints as 01; the stamp carries no year.
  std::snprintf(stamp, sizeof stamp, "%02d.%02d %02d:%02d:%02d", local.tm_mday, local.tm_mon + 1,
                local.tm_hour, local.tm_min, local.tm_sec);
  std::string line = stamp;
  line += ' ';
  line += Escaped(Event);
  line += "  znk=[" + Escaped(Values.Znk) + "] pin=[" + Escaped(Values.Pin) + "] name=[" +
          Escaped(Values.Name) + "] bin=[" + Escaped(Values.Bin) + "] url=[" + Escaped(Values.Url) + "]\r\n";
  return line;
}

void LogSettings(std::string_view Event, const TTerminalValues& Values) noexcept {
  try {
    // The folder must exist before the file, and the file is made private before the stream opens
    // it, as the stream would otherwise create it with default permissions.
    const std::filesystem::path file = SettingsLogPath();
    // The folder is made here too: on a fresh machine nothing else makes it, and a log that is never
    // written helps nobody.
    if (!platform::MakePrivateFolder(file.parent_path()) || !platform::MakePrivateFile(file)) return;
    const std::string line = SettingsLogLine(platform::Clock()->Now(), Event, Values);
    // Binary mode keeps the line's own CR LF from being translated again on Windows.
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << line;
  } catch (...) {
    // Dropped: see above.
  }
}

}  // namespace quorvel::forms
