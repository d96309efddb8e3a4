/*
 * The Linux side of platform.hpp, built on OpenSSL and POSIX calls. The token's file functions
 * report failure as TokenError with the system's reason. StopSignals works by blocking the stop
 * signals and fetching them with sigwait, so it has to be made before any other thread is started,
 * since threads inherit the mask of the one that starts them.
 */
#include "platform.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "token.hpp"

namespace quorvel::service::platform {
namespace {

// An empty HOME counts as unset; the user database is asked next.
std::filesystem::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  throw TokenError("no home folder: HOME is not set and the user has none");
}

std::string Why() {
  return std::strerror(errno);
}

}  // namespace

void RandomBytes(unsigned char* out, std::size_t size) {
  if (RAND_bytes(out, static_cast<int>(size)) != 1)
    throw std::runtime_error("the system's random source gave no bytes");
}

bool SameBytes(const std::string& given, const std::string& expected) {
  // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both.
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

std::filesystem::path PrivateFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::filesystem::path base =
      config != nullptr && *config != '\0' ? std::filesystem::path(config) : HomeFolder() / ".config";
  const std::filesystem::path folder = base / "tolvane";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // The mode is set at every call, so a folder that already existed is narrowed too.
  if (error || ::chmod(folder.c_str(), 0700) != 0)
    throw TokenError("cannot make the profile folder " + folder.string() + ": " +
                     (error ? error.message() : Why()));
  return folder;
}

std::string ReadPrivateFile(const std::filesystem::path& file, std::size_t most) {
  // With O_NOFOLLOW a symbolic link in the file's place makes the open fail.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) throw TokenError("cannot read " + file.string() + ": " + Why());
  struct stat info {};
  // Works on the open descriptor, so the file checked, narrowed and read is the same one even if
  // the name is moved meanwhile.
  if (::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0) (void)::fchmod(fd, 0600);
  std::string text(most, '\0');
  const ssize_t got = ::read(fd, text.data(), most);
  ::close(fd);
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return text;
}

void WriteNewPrivateFile(const std::filesystem::path& file, const std::string& text) {
  if (::access(file.c_str(), F_OK) == 0) return;
  // Linked into place: a second service starting at the same moment either wins the link or reads the
  // winner's complete file.
  const std::filesystem::path draft = file.string() + "." + std::to_string(::getpid());
  const int fd = ::open(draft.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw TokenError("cannot write " + draft.string() + ": " + Why());
  // The mode is set again because the one given to open applies only to a file it creates, and a
  // draft of the same name may have been left behind. The fsync puts the content on disk before
  // the final name appears.
  const bool written = ::fchmod(fd, 0600) == 0 &&
                       ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                       ::fsync(fd) == 0;
  ::close(fd);
  // link fails with EEXIST when the name is taken, where rename would replace the other process's
  // file.
  const bool linked = written && ::link(draft.c_str(), file.c_str()) == 0;
  // Saved at once, as the unlink below may change errno.
  const int link_error = errno;
  ::unlink(draft.c_str());
  if (!written) throw TokenError("cannot write " + draft.string());
  if (!linked && link_error != EEXIST)
    throw TokenError("cannot make " + file.string() + ": " + std::strerror(link_error));
}

void SetEnvironment(const char* name, const char* value) {
  setenv(name, value, 1);
}

struct StopSignals::State {
  sigset_t signals{};
};

StopSignals::StopSignals() : state_(std::make_unique<State>()) {
  sigemptyset(&state_->signals);
  sigaddset(&state_->signals, SIGTERM);
  sigaddset(&state_->signals, SIGINT);
  sigaddset(&state_->signals, SIGHUP);
  // A signal that comes before Wait stays pending and is not lost; one that comes during the stop
  // does not cut it short.
  pthread_sigmask(SIG_BLOCK, &state_->signals, nullptr);
  // A write to a connection the peer has closed then fails with EPIPE and does not end the
  // process.
  signal(SIGPIPE, SIG_IGN);
}

// Defined here because unique_ptr needs the complete State to delete it.
StopSignals::~StopSignals() = default;

std::string StopSignals::Wait() {
  int number = 0;
  sigwait(&state_->signals, &number);
  return strsignal(number);
}

void StopSignals::Stopped() {}

}  // namespace quorvel::service::platform
