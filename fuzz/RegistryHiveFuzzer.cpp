// Fuzz target of the hive file parser of the settings store. Input: a byte that picks the hive's
// root, then the hive text. Checks: a refused text leaves the hive empty and names a reason; an
// accepted one formats to a text that parses back to the same keys, values, types and bytes, and
// formats again to the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "platform/posix/RegistryHive.h"

namespace {

bool SameKey(const qab::HiveKey& a, const qab::HiveKey& b) {
  if (a.strName != b.strName || a.values.size() != b.values.size() ||
      a.subkeys.size() != b.subkeys.size()) {
    return false;
  }
  for (size_t i = 0; i < a.values.size(); ++i) {
    const qab::HiveValue& va = a.values[i];
    const qab::HiveValue& vb = b.values[i];
    if (va.strName != vb.strName || va.dwType != vb.dwType || va.data != vb.data) return false;
  }
  for (size_t i = 0; i < a.subkeys.size(); ++i) {
    if (!SameKey(*a.subkeys[i], *b.subkeys[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qab::fuzz::FuzzInput input(data, size);
  const std::string rootName = (input.TakeByte() & 1) ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
  const std::string text = input.TakeRest();

  qab::Hive hive;
  std::string error;
  if (!qab::ParseHiveText(text, rootName, hive, error)) {
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(hive.root.values.empty() && hive.root.subkeys.empty());
    return 0;
  }
  const std::string formatted = qab::FormatHiveText(hive);
  qab::Hive again;
  std::string againError;
  FUZZ_CHECK(qab::ParseHiveText(formatted, rootName, again, againError));
  FUZZ_CHECK(SameKey(hive.root, again.root));
  FUZZ_CHECK(qab::FormatHiveText(again) == formatted);
  return 0;
}
