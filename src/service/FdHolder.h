// Closes a file descriptor on every path. Internal to the service.
#pragma once

#include <unistd.h>

namespace qab {

class FdHolder {
 public:
  explicit FdHolder(int fd) : m_fd(fd) {}
  ~FdHolder() {
    if (m_fd >= 0) close(m_fd);
  }
  FdHolder(const FdHolder&) = delete;
  FdHolder& operator=(const FdHolder&) = delete;
  int Get() const { return m_fd; }

 private:
  int m_fd;
};

}  // namespace qab
