// Points HOME and the XDG folders at a fresh temporary folder for the life of the object,
// so a test never touches the real user's store or documents. The folder is made under $TMPDIR,
// which run.sh points into its own throw-away home: what a crashed test leaves goes with it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quorvel::testing {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& Path() const { return root_; }

 private:
  struct Saved {
    std::string name;
    std::optional<std::string> value;
  };
  std::filesystem::path root_;
  Saved saved_[3];
};

}  // namespace quorvel::testing
