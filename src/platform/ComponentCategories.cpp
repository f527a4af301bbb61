// The component category manager on the settings store, writing the keys the system's writes.
#include <cstdio>

#include "platform/ComponentCategories.h"
#include "platform/Registry.h"

namespace qab {
namespace {

// Records component categories, and the categories a class implements, as keys below
// HKEY_CLASSES_ROOT. The manager hands out registers, and both work directly on the one Registry
// they refer to without owning it. A register call walks its list in order and stops at the first
// failure, leaving the entries already written in place; an empty list gives S_OK.
std::string Braced(const GUID& guid) { return "{" + FormatGuid(guid) + "}"; }

class StoreCatRegister : public CatRegister {
 public:
  explicit StoreCatRegister(Registry& store) : m_store(store) {}

  HRESULT RegisterCategories(const std::vector<CategoryInfo>& categories) override {
    for (const CategoryInfo& info : categories) {
      RegKeyHandle key;
      long result = m_store.CreateKey(HKEY_CLASSES_ROOT,
                                      "Component Categories\\" + Braced(info.catid),
                                      KEY_ALL_ACCESS, key);
      char locale[16];
      // The value name is plain lower-case hex without prefix or padding: lcid 1033 is stored
      // under "409".
      std::snprintf(locale, sizeof locale, "%x", static_cast<unsigned>(info.lcid));
      if (result == ERROR_SUCCESS)
        result = m_store.SetValue(key, locale, REG_SZ,
                                  info.strDescription.substr(0, CATEGORY_DESCRIPTION_LIMIT));
      // One check covers both steps, because the value is set only after the key was created and
      // otherwise result still holds the creation error.
      if (result != ERROR_SUCCESS) return HRESULT_FROM_WIN32(result);
    }
    return S_OK;
  }

  HRESULT RegisterClassImplCategories(const CLSID& clsid,
                                      const std::vector<GUID>& catids) override {
    for (const GUID& catid : catids) {
      RegKeyHandle key;
      // The key itself is the whole record, so no value is set in it.
      long result = m_store.CreateKey(
          HKEY_CLASSES_ROOT,
          "CLSID\\" + Braced(clsid) + "\\Implemented Categories\\" + Braced(catid),
          KEY_ALL_ACCESS, key);
      if (result != ERROR_SUCCESS) return HRESULT_FROM_WIN32(result);
    }
    return S_OK;
  }

 private:
  Registry& m_store;
};

class StoreCategoryManager : public ComponentCategoryManager {
 public:
  explicit StoreCategoryManager(Registry& store) : m_store(store) {}
  HRESULT CreateCatRegister(std::unique_ptr<CatRegister>& out) override {
    out = std::make_unique<StoreCatRegister>(m_store);
    return S_OK;
  }

 private:
  Registry& m_store;
};

}  // namespace

std::unique_ptr<ComponentCategoryManager> NewComponentCategoryManager(Registry& store) {
  return std::make_unique<StoreCategoryManager>(store);
}

}  // namespace qab
