// The component category manager (ICatRegister) as the system's writes its store: category
// descriptions below HKEY_CLASSES_ROOT\Component Categories and the categories a class implements
// below its CLSID key. Used by installation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ComTypes.h"

namespace qab {

class Registry;

// A category's description holds at most this many characters; longer ones are cut.
constexpr size_t CATEGORY_DESCRIPTION_LIMIT = 127;

struct CategoryInfo {
  GUID catid;
  uint32_t lcid;
  std::string strDescription;
};

class CatRegister {
 public:
  virtual ~CatRegister() = default;
  // Component Categories\{CATID}, value "<lcid in hex>" = the description. S_OK, or the store's
  // error as an HRESULT.
  virtual HRESULT RegisterCategories(const std::vector<CategoryInfo>& categories) = 0;
  // CLSID\{clsid}\Implemented Categories\{CATID} for each category. S_OK, or the store's error as
  // an HRESULT.
  virtual HRESULT RegisterClassImplCategories(const CLSID& clsid,
                                              const std::vector<GUID>& catids) = 0;
};

// Stands for CoCreateInstance of the standard component category manager.
class ComponentCategoryManager {
 public:
  virtual ~ComponentCategoryManager() = default;
  // S_OK with a fresh register in out, or a failure with out empty.
  virtual HRESULT CreateCatRegister(std::unique_ptr<CatRegister>& out) = 0;
};

// The manager on store (not owned; must outlive it and every register it makes).
std::unique_ptr<ComponentCategoryManager> NewComponentCategoryManager(Registry& store);

}  // namespace qab
