// The string table and the brand text.
#include "resources/StringTable.h"

#include "platform/Registry.h"
#include "registry/RegistryKey.h"

namespace qab {
namespace {

// Looks up message texts by id in a static table and puts a brand text in place of their "%s". A
// Brand reads its text from the store once and keeps it, so later changes to the stored value go
// unseen. Without a brand argument, LoadBrandedString uses the process-wide Brand; with one, it
// does not touch the store.
struct StringEntry {
  unsigned id;
  const char* text;
};

const StringEntry kStrings[] = {
    {IDS_PROJNAME, "%s Address AutoComplete"},
    {IDS_UNREGISTER_FAILED, "Unable to unregister %s Address AutoComplete."},
    {IDS_CLSID_NOT_REMOVED, "Unable to remove the class ID for %s Address AutoComplete."},
    {IDS_DLL_NOT_DELETED,
     "Unable to delete the Dynamic Link Library (DLL) for %s Address AutoComplete."},
    {IDS_ARP_NOT_REMOVED,
     "Unable to remove \"%s Address AutoComplete\" from \"Add/Remove Programs\" list."},
    {IDS_APPLIST_NOT_REMOVED,
     "Unable to remove \"%s Address AutoComplete\" from the application list."},
};

// A brand text of this many characters or more is ignored.
constexpr size_t kBrandLimit = 29;

}  // namespace

const char* const DEFAULT_BRAND = "Orvane";

bool LoadString(unsigned id, std::string& text) {
  for (const StringEntry& entry : kStrings) {
    if (entry.id != id) continue;
    text = entry.text;
    return true;
  }
  return false;
}

std::string ReadBrand(Registry& store) {
  RegistryKey key(store);
  std::string brand;
  // A brand of 28 characters is taken and one of 29 is not. An empty value that reads successfully
  // is kept, not replaced by the default.
  if (key.Open(AUTOCOMPLETE_KEY, nullptr) && key.QueryStringValue("InitBrand", brand) &&
      brand.size() < kBrandLimit)
    return brand;
  return DEFAULT_BRAND;
}

const std::string& Brand::Get() {
  // Concurrent first callers wait for one read; if it throws, the next call tries again.
  std::call_once(m_once, [this] { m_strBrand = ReadBrand(m_store); });
  return m_strBrand;
}

Brand& GetProcessBrand() {
  static Brand brand(GetProcessRegistry());
  return brand;
}

const std::string& GetBrand() { return GetProcessBrand().Get(); }

bool LoadBrandedString(unsigned id, const std::string& brand, std::string& out) {
  std::string text;
  if (!LoadString(id, text)) return false;
  const size_t at = text.find("%s");
  if (at == std::string::npos) return false;
  // Only the first "%s" is filled, and a percent sign inside brand stays literal.
  out = text.replace(at, 2, brand);
  return true;
}

bool LoadBrandedString(unsigned id, std::string& out) {
  return LoadBrandedString(id, GetBrand(), out);
}

}  // namespace qab
