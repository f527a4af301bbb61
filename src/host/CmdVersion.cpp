// qaddbook version: the build's version as the control reports it, then the versions of the
// libraries as this process runs on them.
#include <cstdio>
#include <string>

#include "control/QAddBook.h"
#include "host/Commands.h"
#include "platform/Com.h"

namespace qab {

std::string ProductVersionText() {
  std::string version = QADDBOOK_VERSION_TEXT;
  IQAddBook* control = nullptr;
  if (FAILED(
          QAddBook::CreateInstance(nullptr, IID_IQAddBook, reinterpret_cast<void**>(&control)))) {
    return version;
  }
  BSTR text = nullptr;
  if (SUCCEEDED(control->get_Version(&text)) && text != nullptr) {
    // "Product=A.B.C.D File=A.B.C.D": the product version.
    const std::string both = BstrToUtf8(text);
    const std::string key = "Product=";
    if (both.compare(0, key.size(), key) == 0) {
      version = both.substr(key.size(), both.find(' ') - key.size());
    }
  }
  SysFreeString(text);
  control->Release();
  return version;
}

int RunVersionCommand(int argc, char**) {
  if (argc != 0) return UsageError("version", "takes no arguments");
  std::printf("qaddbook %s\n%s\n", ProductVersionText().c_str(), LibraryVersionsText().c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace qab
