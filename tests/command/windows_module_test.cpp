// The plug-in's windows are a module of their own, loaded only where windows can be shown.
#include "command_fixture.hpp"
#include "scoped_env.hpp"

namespace quorvel::testing {
namespace {

// Where windows may be shown, the windows module and Qt come in as the plug-in loads; the host's
// unload takes the library and its module together. Qt itself stays: it is not made to be unloaded.
TEST_F(CommandTest, TheWindowsModuleComesWithTheLibraryAndLeavesWithIt) {
  ScopedEnv windows({{"QUORVEL_UI", "qt"}, {"QT_QPA_PLATFORM", "offscreen"}});
  Reload();
  EXPECT_TRUE(Mapped("/quorvel0/libquorvel-qt.so"));
  EXPECT_TRUE(Mapped("libQt6Widgets"));
  Ok({{"command", "settings.set"}, {"name", "TOUT"}, {"value", "4000"}});
  EXPECT_EQ(Ok({{"command", "settings.get"}, {"name", "TOUT"}})["value"], "4000");
  dlclose(library_);
  library_ = nullptr;
  EXPECT_FALSE(Mapped("libquorvel.so"));
  EXPECT_FALSE(Mapped("libquorvel-qt.so"));
}

}  // namespace
}  // namespace quorvel::testing
