/*
 * Hands out the signing key as text, read from its file, which is made first when nothing is at
 * the path. Both ways end in the same reader, which trims the text and checks its length, so the
 * server that made the file and one that found it accept a key by the same rules. A new key is
 * read back from the final path, not returned from memory, because another server's file may be
 * the one that stands there.
 */
#include "server/session_key.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "backend/signed_tickets.h"

namespace hv::server {
namespace {

Result<std::string> ReadKey(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return Status::Internal("cannot read the session key file " + path);
  std::stringstream text;
  text << file.rdbuf();
  std::string key = text.str();
  auto space = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  while (!key.empty() && space(key.back())) key.pop_back();
  std::size_t start = 0;
  while (start < key.size() && space(key[start])) ++start;
  key.erase(0, start);
  if (key.size() < backend::kMinSessionKeyBytes) {
    return Status::InvalidArgument("the session key file " + path + " holds less than 32 bytes");
  }
  return key;
}

std::string NewKeyText() {
  unsigned char raw[32];
  // The empty text stands for a failed generator; the caller turns it into an error before any
  // file is made.
  if (RAND_bytes(raw, sizeof raw) != 1) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  // High half first: a byte 0xa7 becomes "a7", so 32 bytes give 64 digits.
  for (unsigned char byte : raw) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xf]);
  }
  text.push_back('\n');
  return text;
}

}  // namespace

Result<std::string> LoadOrCreateSessionKey(const std::string& path) {
  if (access(path.c_str(), F_OK) == 0) return ReadKey(path);

  std::string text = NewKeyText();
  if (text.empty()) return Status::Internal("no random bytes available for the session key");
  // Written whole under a temporary name, then linked into place: a second server racing to make the
  // file either links first or finds the finished one, never a half-written key.
  std::string temporary = path + ".new." + std::to_string(getpid());
  // O_EXCL makes a leftover file of the same name an error instead of something to write over, and
  // the mode is set as the file is made, so the linked name carries it too.
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    return Status::Internal("cannot make the session key file " + path + ": " + std::strerror(errno));
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  close(fd);
  if (!written) {
    unlink(temporary.c_str());
    return Status::Internal("cannot write the session key file " + path);
  }
  int linked = link(temporary.c_str(), path.c_str());
  // Kept before unlink, which may set errno itself.
  int linkError = errno;
  unlink(temporary.c_str());
  // EEXIST means another server linked its key first: this one's text is dropped and ReadKey below
  // returns the other's.
  if (linked != 0 && linkError != EEXIST) {
    return Status::Internal("cannot make the session key file " + path + ": " + std::strerror(linkError));
  }
  return ReadKey(path);
}

}  // namespace hv::server
