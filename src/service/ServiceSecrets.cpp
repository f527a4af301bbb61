// Random bytes and feed keys on getrandom and OpenSSL; the cookie file.
#include "service/ServiceSecrets.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qab {

const char* const SESSION_COOKIE_NAME = "QABSession";


// Loops because getrandom may be interrupted or return fewer bytes than asked for. On failure out
// is empty, so a partly filled buffer is never handed back.
bool RandomBytes(size_t n, std::string& out) {
  out.assign(n, '\0');
  for (size_t got = 0; got < n;) {
    const ssize_t r = getrandom(&out[got], n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      out.clear();
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

std::string HexText(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type keeps c >> 4 within 0 to 15 for bytes from 0x80 up; 0xAF gives "af".
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// HMAC-SHA256 of user, keyed with secret: the same pair gives the same 64 hex digits each time,
// and another secret changes the key of every user. An empty result means that the computation
// failed, so callers must check for it.
std::string DeriveFeedKey(const std::string& secret, const std::string& user) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
           reinterpret_cast<const unsigned char*>(user.data()), user.size(), mac,
           &length) == nullptr) {
    return std::string();
  }
  return HexText(std::string(reinterpret_cast<const char*>(mac), length));
}

bool WriteSessionCookieFile(const std::string& path, const std::string& domain,
                            const std::string& token, std::string& error) {
  error.clear();
  // One tab-separated cookie line: the domain with its subdomains (TRUE), the path, not limited to
  // HTTPS (FALSE), expiry 0 for a session cookie, then name and value.
  const std::string text = "# Netscape HTTP Cookie File\n." + domain + "\tTRUE\t/\tFALSE\t0\t" +
                           SESSION_COOKIE_NAME + "\t" + token + "\n";
  struct stat existing {};
  // lstat looks at the link itself, where stat would report its target. A path that doesn't exist
  // yet is fine.
  if (lstat(path.c_str(), &existing) == 0) {
    if (S_ISLNK(existing.st_mode)) {
      error = path + ": is a symbolic link; a cookie file is written only as a file of its own";
      return false;
    }
    if (!S_ISREG(existing.st_mode)) {
      error = path + ": is not a regular file";
      return false;
    }
  } else if (errno != ENOENT) {
    error = path + ": cannot write: " + std::strerror(errno);
    return false;
  }
  // A new file of our own beside it, renamed over it: a link planted meanwhile is replaced, not
  // followed, and a file another user made there is not kept.
  const size_t slash = path.rfind('/');
  // The temporary file must be in the target's own folder, since rename can't cross file systems.
  // "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = folder + "/." + name + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);  // O_EXCL, mode 0600
  if (fd < 0) {
    error = path + ": cannot write: " + std::strerror(errno);
    return false;
  }
  bool bOk = fchmod(fd, 0600) == 0;
  // write may take only part of the text, so done tracks what is already out.
  for (size_t done = 0; bOk && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    bOk = n > 0;
    if (bOk) done += static_cast<size_t>(n);
  }
  // Flushed before the rename, so that a crash doesn't leave the final name on a file whose
  // contents never reached the disk.
  if (bOk) bOk = fsync(fd) == 0;
  // Saved at once, because close and unlink may overwrite errno before the message is built.
  int savedErrno = errno;
  if (close(fd) != 0 && bOk) {
    bOk = false;
    savedErrno = errno;
  }
  if (bOk && rename(temp.c_str(), path.c_str()) != 0) {
    bOk = false;
    savedErrno = errno;
  }
  if (!bOk) {
    error = path + ": cannot write: " + std::strerror(savedErrno);
    unlink(temp.c_str());
  }
  return bOk;
}

}  // namespace qab
