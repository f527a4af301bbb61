// A diagnostic output that keeps its lines for the test to read.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/DebugOutput.h"

namespace qab {

class CapturedOutput : public DebugOutput {
 public:
  void Write(const std::string& text) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(text);
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

}  // namespace qab
