// The IPv4 addresses of this computer's network adapters, from which the terminal scan computes its
// targets.
#pragma once

#include <string>
#include <vector>

namespace quorvel::platform {

// One IPv4 address of an adapter with its subnet mask, both in dotted text ("192.168.1.20",
// "255.255.255.0").
struct Ipv4Address {
  std::string Address;
  std::string Mask;
};

// Every IPv4 address of every adapter, loopback included (the caller filters); empty when the system
// cannot list them.
std::vector<Ipv4Address> AdapterAddresses();

}  // namespace quorvel::platform
