// The plug-in's parts start in order when a host loads it and stop in reverse when it unloads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "client/quorvel.hpp"
#include "log_file.hpp"
#include "temp_home.hpp"

namespace quorvel {
namespace {

using testing::LogMessages;

TEST(LibraryLifetime, ClientStandsOnTheTransportAndTheLogClosesLast) {
  testing::TempHome home;
  EXPECT_THROW(KassaClient(), TError);
  CreateDM();
  CreateKassaClient();
  EXPECT_EQ(&KassaClient()->Transport(), DM().get());
  const std::filesystem::path file = DM()->Log()->DatabaseFile();
  ASSERT_FALSE(file.empty());
  DM()->Log()->SetTable(std::string(kClientLogTable));
  DestroyKassaClient();
  EXPECT_THROW(KassaClient(), TError);
  DestroyDM();
  const auto messages = LogMessages(file);
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages.front().rfind("Start library; plugin=TQuorvel; ", 0), 0u) << messages.front();
  EXPECT_EQ(messages.back(), "Destroy library");
}

TEST(LibraryLifetime, LateHolderKeepsTheClientAndItsTransport) {
  testing::TempHome home;
  CreateDM();
  CreateKassaClient();
  // What a background operation still running at unload holds.
  std::shared_ptr<TQuorvel> client = KassaClient();
  const std::filesystem::path file = DM()->Log()->DatabaseFile();
  DM()->Log()->SetTable(std::string(kClientLogTable));
  DestroyKassaClient();
  DestroyDM();
  EXPECT_THROW(KassaClient(), TError);
  EXPECT_THROW(DM(), TError);
  client->ClearErrors();
  client->AddError("late");
  EXPECT_EQ(client->ErrorText(), "late\r\n");
  client->Transport().Log()->AddLogApi("INFO", "", "late operation done");
  // The last holder lets go: only now do the transport and its log close.
  client.reset();
  const auto messages = LogMessages(file);
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2], "late operation done");
  EXPECT_EQ(messages.back(), "Destroy library");
}

TEST(LibraryLifetime, HostLoadsAndUnloadsThePlugin) {
  testing::TempHome home;
  void* library = dlopen(QUORVEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  EXPECT_EQ(dlclose(library), 0);
  // Loading opened the day's log in the documents folder.
  EXPECT_TRUE(std::filesystem::exists(home.Path() / "Documents" / "Tolvane_logs"));
}

}  // namespace
}  // namespace quorvel
