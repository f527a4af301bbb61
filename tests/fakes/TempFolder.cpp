// TempFolder on mkdtemp.
#include "fakes/TempFolder.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace qab {

// When mkdtemp fails, m_strPath stays empty; Path() then returns "" and the destructor has nothing
// to remove.
TempFolder::TempFolder() {
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "qaddbook-XXXXXX").string();
  // mkdtemp writes the final name over the six X's in place, so it needs a writable buffer that
  // ends in a null byte.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) != nullptr) m_strPath = buffer.data();
}

TempFolder::~TempFolder() {
  if (m_strPath.empty()) return;
  std::error_code ec;
  // Restore write bits a test took away, so that everything can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(m_strPath, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  // The iterator visits only what lies below the folder, so the folder itself gets its bits back
  // here; its entries cannot be unlinked without them.
  std::filesystem::permissions(m_strPath, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(m_strPath, ec);
}

// Binary mode keeps every byte as stored.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace qab
