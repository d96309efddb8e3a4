/*
 * Walks the system's list of interface addresses and copies out the IPv4 ones as dotted text.
 */
#include "platform/adapters.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <memory>

namespace quorvel::platform {

namespace {
std::string Dotted(const sockaddr* address) {
  char text[INET_ADDRSTRLEN] = {};
  const auto* in = reinterpret_cast<const sockaddr_in*>(address);
  if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) return {};
  return text;
}
}  // namespace

std::vector<Ipv4Address> AdapterAddresses() {
  ifaddrs* first = nullptr;
  if (getifaddrs(&first) != 0) return {};
  // Frees the list on every way out, also when push_back throws; the entries point into it, so
  // their text is copied before that.
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(first, &freeifaddrs);
  std::vector<Ipv4Address> out;
  for (const ifaddrs* entry = first; entry != nullptr; entry = entry->ifa_next) {
    // An interface can be listed without an address, so this test must come before sa_family is
    // read.
    if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr) continue;
    if (entry->ifa_addr->sa_family != AF_INET) continue;
    out.push_back({Dotted(entry->ifa_addr), Dotted(entry->ifa_netmask)});
  }
  return out;
}

}  // namespace quorvel::platform
