#include "token.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quorvel::service {
namespace {

constexpr std::size_t kTokenBytes = 32;

std::filesystem::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  throw TokenError("no home folder: HOME is not set and the user has none");
}

std::string Why() {
  return std::strerror(errno);
}

bool IsToken(const std::string& text) {
  if (text.size() != 2 * kTokenBytes) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string NewToken() {
  unsigned char bytes[kTokenBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw TokenError("the system's random source gave no bytes");
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kDigits[b >> 4];
    token += kDigits[b & 15];
  }
  return token;
}

// The file's text, its mode brought back to 0600 if someone widened it.
std::string ReadToken(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) throw TokenError("cannot read " + file.string() + ": " + Why());
  struct stat info {};
  if (::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0) (void)::fchmod(fd, 0600);
  char text[2 * kTokenBytes + 2] = {};
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  std::string token(text, got > 0 ? static_cast<std::size_t>(got) : 0);
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  if (!IsToken(token))
    throw TokenError(file.string() + " holds no token (64 hexadecimal digits); remove it to get a new one");
  return token;
}

}  // namespace

std::filesystem::path ProfileFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::filesystem::path base =
      config != nullptr && *config != '\0' ? std::filesystem::path(config) : HomeFolder() / ".config";
  return base / "tolvane";
}

std::string LoadOrMakeToken() {
  const std::filesystem::path folder = ProfileFolder();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error || ::chmod(folder.c_str(), 0700) != 0)
    throw TokenError("cannot make the profile folder " + folder.string() + ": " +
                     (error ? error.message() : Why()));
  const std::filesystem::path file = folder / "service.token";
  if (::access(file.c_str(), F_OK) == 0) return ReadToken(file);

  // Written whole under a name of its own, then linked into place: a second service starting at the
  // same moment either wins the link or reads the winner's complete file.
  const std::filesystem::path draft = folder / ("service.token." + std::to_string(::getpid()));
  const int fd = ::open(draft.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw TokenError("cannot write " + draft.string() + ": " + Why());
  const std::string text = NewToken() + "\n";
  const bool written = ::fchmod(fd, 0600) == 0 &&
                       ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                       ::fsync(fd) == 0;
  ::close(fd);
  const bool linked = written && ::link(draft.c_str(), file.c_str()) == 0;
  const int link_error = errno;
  ::unlink(draft.c_str());
  if (!written) throw TokenError("cannot write " + draft.string());
  if (!linked && link_error != EEXIST)
    throw TokenError("cannot make " + file.string() + ": " + std::strerror(link_error));
  return ReadToken(file);
}

bool SameToken(const std::string& given, const std::string& expected) {
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

}  // namespace quorvel::service
