// The module's string table (language 1033) and the brand text that its messages carry: the
// message box title and the texts installation shows when a removal fails.
#pragma once

#include <mutex>
#include <string>

namespace qab {

class Registry;

// String ids.
constexpr unsigned IDS_PROJNAME = 102;             // the title of every message box
constexpr unsigned IDS_UNREGISTER_FAILED = 103;    // the class could not be unregistered
constexpr unsigned IDS_CLSID_NOT_REMOVED = 104;    // the class key could not be removed
constexpr unsigned IDS_DLL_NOT_DELETED = 105;      // the module file could not be scheduled
constexpr unsigned IDS_ARP_NOT_REMOVED = 106;      // the "Add/Remove Programs" entry stays
constexpr unsigned IDS_APPLIST_NOT_REMOVED = 107;  // the uninstaller's entry stays

// The brand text used when none is set.
extern const char* const DEFAULT_BRAND;

// LoadString: the text of string id. False, text untouched, when the table has no such string.
bool LoadString(unsigned id, std::string& text);

// The brand text of store now: the value "InitBrand" of AUTOCOMPLETE_KEY (opened read-only) when
// it exists and is shorter than 29 characters, else DEFAULT_BRAND.
std::string ReadBrand(Registry& store);

// The brand text of one store, read on first use and then kept. Callable from any thread.
class Brand {
 public:
  explicit Brand(Registry& store) : m_store(store) {}
  const std::string& Get();

 private:
  Registry& m_store;
  std::once_flag m_once;
  std::string m_strBrand;
};

// The brand of the process's store, and its text, read once per process and then kept.
Brand& GetProcessBrand();
const std::string& GetBrand();

// out = string id with its "%s" filled with brand (GetBrand() without one). False, out untouched,
// when the string is missing or holds no "%s".
bool LoadBrandedString(unsigned id, std::string& out);
bool LoadBrandedString(unsigned id, const std::string& brand, std::string& out);

}  // namespace qab
