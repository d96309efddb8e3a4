// The life of libquorvel.so: its parts start when the host loads it, in the order they build on
// each other, and stop in the reverse order when the host unloads it. The log's "Destroy library"
// record is the last thing written.
#include <charconv>

#include "client/quorvel.hpp"
#include "entry/frame.hpp"
#include "model/text.hpp"
#include "platform/clock.hpp"
#include "settings/settings_store.hpp"
#include "transport/dm.hpp"
#include "transport/kassa_log.hpp"
#ifdef QUORVEL_QT_UI
#include "ui/windows_module.hpp"
#endif

namespace quorvel {
namespace {

// The API log's day files older than the setting keeps go as the library starts. A store that
// cannot be read says nothing about the setting, and then nothing goes.
void RemoveOldLogDays() {
  try {
    (void)StoredSettingNames();  // throws when the store cannot be read
  } catch (...) {
    return;
  }
  const std::string text(Trim(ReadSetting(setting::LogKeepDays)));
  int days = kLogKeepDaysDefault;
  if (int parsed = 0; !text.empty()) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error == std::errc() && end == text.data() + text.size() && parsed >= 0) days = parsed;
  }
  RemoveOldDayFiles(platform::Clock()->Now(), days);
}

struct LibraryLifetime {
  LibraryLifetime() {
    try {
      CreateDM();  // the transport and the day's API log
      RemoveOldLogDays();
      CreateKassaClient();
#ifdef QUORVEL_QT_UI
      ui::LoadWindowsModule();
#endif
    } catch (...) {
      // Nothing may escape into the host's loader; the exports report a missing client themselves.
    }
  }
  ~LibraryLifetime() {
    try {
      // A body still running after a given-up wait runs this library's code: it must end before
      // the code goes away. Its own time-outs bound how long that takes.
      entry::JoinBodies();
#ifdef QUORVEL_QT_UI
      ui::UnloadWindowsModule();
#endif
      DestroyKassaClient();
      DestroyDM();
    } catch (...) {
    }
  }
};

LibraryLifetime g_library;

#if defined(__GNUC__)
// dlclose runs the library's finalisers before it destroys its static objects: a body still running
// after a given-up wait ends here, while everything it uses still exists.
__attribute__((destructor)) void JoinBodiesBeforeUnload() {
  entry::JoinBodies();
}
#endif

}  // namespace
}  // namespace quorvel
