// The settings log: one plain-text line for every load and save of the terminal settings in the
// settings window, so a support call can tell what the operator had and what was saved.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel::forms {

inline constexpr std::string_view kSettingsLogFolder = "Tolvane_logs";
inline constexpr std::string_view kSettingsLogName = "Quorvel_settings.log";

// The values one line records, in the order the line names them.
struct TTerminalValues {
  std::string Znk, Pin, Name, Bin, Url;
};

// The log file: "Tolvane_logs/Quorvel_settings.log" under the roaming application-data folder.
std::filesystem::path SettingsLogPath();

// One line, CR LF included: "dd.mm hh:nn:ss <event>  znk=[..] pin=[..] name=[..] bin=[..] url=[..]" in
// local time. CR, LF and the backslash inside a value are escaped (\r, \n, \\), so one event is one line
// whatever the operator typed.
std::string SettingsLogLine(std::chrono::system_clock::time_point When, std::string_view Event,
                            const TTerminalValues& Values);

// Appends the line for Event at the clock's now. The file is the user's alone (0600 in a 0700 folder);
// any failure drops the line: the log must never stop a save.
void LogSettings(std::string_view Event, const TTerminalValues& Values) noexcept;

}  // namespace quorvel::forms
