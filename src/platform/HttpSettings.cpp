// The HTTP client's process settings and default user agent, the same on both systems.
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/Http.h"

namespace qab {
namespace {

HttpSettings DefaultSettings() {
  HttpSettings settings;
  const char* extraCa = std::getenv("QADDBOOK_EXTRA_CA_FILE");
  if (extraCa != nullptr) settings.strExtraCaFile = extraCa;
  return settings;
}

std::mutex g_settingsMutex;
HttpSettings& ProcessSettings() {
  static HttpSettings settings = DefaultSettings();
  return settings;
}

}  // namespace

std::string DefaultHttpUserAgent() {
  return std::string("Mozilla/5.0 (compatible; qaddbook/") + QADDBOOK_VERSION_TEXT + ")";
}

HttpSettings GetHttpSettings() {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  return ProcessSettings();
}

void SetHttpSettings(const HttpSettings& settings) {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  ProcessSettings() = settings;
}

}  // namespace qab
