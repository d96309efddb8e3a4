/*
 * Lists the IPv4 unicast addresses of the machine's adapters with their subnet masks, both as
 * dotted text; a failed system call gives an empty list.
 */
#include "platform/adapters.hpp"

#include <winsock2.h>
// after winsock2.h
#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <vector>

namespace quorvel::platform {
namespace {

std::string Dotted(uint32_t host_order) {
  return std::to_string(host_order >> 24) + "." + std::to_string((host_order >> 16) & 0xFF) + "." +
         std::to_string((host_order >> 8) & 0xFF) + "." + std::to_string(host_order & 0xFF);
}

}  // namespace

std::vector<Ipv4Address> AdapterAddresses() {
  std::vector<Ipv4Address> out;
  constexpr ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // The list may grow between the two calls: a few tries.
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    // After an overflow the system call has put the size it needs into size, so the next round
    // allocates that much.
    buffer.resize(size);
    rc = GetAdaptersAddresses(AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
                              &size);
  }
  if (rc != NO_ERROR) return out;
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    for (IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      const SOCKADDR* address = unicast->Address.lpSockaddr;
      if (address == nullptr || address->sa_family != AF_INET) continue;
      const auto* in = reinterpret_cast<const sockaddr_in*>(address);
      // Dotted takes the top byte first, so the network-order address is turned to host order
      // here.
      const uint32_t host = ntohl(in->sin_addr.s_addr);
      const unsigned prefix = unicast->OnLinkPrefixLength > 32 ? 32 : unicast->OnLinkPrefixLength;
      // Prefix 24 shifts in 8 zero bits and gives 0xFFFFFF00, written 255.255.255.0. Prefix 0 is
      // handled apart because shifting a 32-bit value by 32 is undefined.
      const uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
      out.push_back({Dotted(host), Dotted(mask)});
    }
  }
  return out;
}

}  // namespace quorvel::platform
