// Where the sample address book is found: relative to the executable, so that an installation
// works wherever its prefix is and no path of the build is compiled in.
#include <unistd.h>

#include <string>

#include "host/Commands.h"

namespace qab {

std::string SampleBookPath() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string exe = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  // The executable's folder, then its parent.
  std::string folder = exe.substr(0, exe.rfind('/') == std::string::npos ? 0 : exe.rfind('/'));
  const size_t slash = folder.rfind('/');
  const std::string prefix =
      slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
  return prefix + "/share/qaddbook/book.vcf";
}

}  // namespace qab
