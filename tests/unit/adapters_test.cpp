// The adapter list is read only: nothing here sends a packet.
#include "platform/adapters.hpp"

#include <gmock/gmock.h>

#include "client/quorvel.hpp"

namespace quorvel {
namespace {

TEST(AdapterAddresses, ListsTheLoopbackAddressWithItsMask) {
  const std::vector<platform::Ipv4Address> addresses = platform::AdapterAddresses();
  EXPECT_TRUE(std::any_of(addresses.begin(), addresses.end(), [](const platform::Ipv4Address& a) {
    return a.Address == "127.0.0.1" && a.Mask == "255.0.0.0";
  }));
  for (const std::string& target : ListLocalHosts(addresses))
    EXPECT_NE(target.rfind("127.", 0), 0u) << target;
}

}  // namespace
}  // namespace quorvel
