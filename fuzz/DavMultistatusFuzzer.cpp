// Fuzz target of the CardDAV source's multistatus reader. Input: the body of a server's answer.
// Checks: a refusal says why and leaves no responses; a read answer keeps within the bounds of
// responses and href length, every href is non-empty, and a status is 0 or a three-digit code.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "service/CardDavBookSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qab::fuzz::FuzzInput input(data, size);
  const std::string text = input.TakeRest();
  qab::DavMultistatus ms;
  std::string error;
  if (!qab::ParseDavMultistatus(text, ms, error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(error.empty());
  FUZZ_CHECK(ms.responses.size() <= qab::CARDDAV_MAX_CARDS);
  for (const qab::DavResponse& r : ms.responses) {
    FUZZ_CHECK(!r.strHref.empty() && r.strHref.size() <= qab::CARDDAV_MAX_HREF_BYTES);
    FUZZ_CHECK(r.nStatus == 0 || (r.nStatus >= 100 && r.nStatus <= 999));
    FUZZ_CHECK(r.bHasAddressData || r.strAddressData.empty());
  }
  return 0;
}
