// The plug-in's side of /metrics: what its store, journal and API log say at the moment of a scrape,
// read through the command export.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

namespace quorvel::service {

std::string Scrape(const std::function<std::string(const std::string&)>& command, std::size_t waiting);

// A stored expiry ("2026-12-21T21:44:00+05:00", with or without the offset or a fraction; without an
// offset it is local time) as Unix seconds.
std::optional<std::time_t> ExpirySeconds(const std::string& text);

}  // namespace quorvel::service
