// A fresh folder below the system's temporary folder, removed with everything in it at the end.
#pragma once

#include <string>

namespace qab {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return m_strPath; }
  // Path() + "/" + name.
  std::string File(const std::string& name) const { return m_strPath + "/" + name; }

 private:
  std::string m_strPath;
};

// The whole content of a file; "" when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace qab
