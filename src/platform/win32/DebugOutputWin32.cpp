// Diagnostic lines to the debugger (OutputDebugStringA), standard error or a file (appended). A
// file line leaves in one WriteFile on a handle opened for appending, so lines never mix.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdlib>

#include "platform/DebugOutput.h"

namespace qab {
namespace {

// The text as one line, without its line end.
std::string MakeLine(const std::string& text) {
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

// The debugger gets the line with its line feed, as one string.
class DebuggerOutput : public DebugOutput {
 public:
  void Write(const std::string& text) override {
    const std::string line = MakeLine(text) + "\n";
    OutputDebugStringA(line.c_str());
  }
};

// One WriteFile per line; a short or failed write is not retried.
class HandleOutput : public DebugOutput {
 public:
  // Takes ownership of handle unless bOwned is false (standard error).
  HandleOutput(HANDLE handle, bool bOwned) : m_handle(handle), m_bOwned(bOwned) {}
  ~HandleOutput() override {
    if (m_bOwned) CloseHandle(m_handle);
  }
  void Write(const std::string& text) override {
    const std::string line = MakeLine(text) + "\n";
    DWORD written = 0;
    WriteFile(m_handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }

 private:
  HANDLE m_handle;
  bool m_bOwned;
};

std::unique_ptr<DebugOutput> NewStderrOutput() {
  return std::make_unique<HandleOutput>(GetStdHandle(STD_ERROR_HANDLE), false);
}

}  // namespace

// Unset or empty is the debugger; "stderr" is standard error; anything else is a file that lines
// are appended to (created when missing), or standard error when it cannot be opened.
std::unique_ptr<DebugOutput> NewDebugOutput(const std::string& target) {
  if (target.empty()) return std::make_unique<DebuggerOutput>();
  if (target == "stderr") return NewStderrOutput();
  HANDLE handle = CreateFileA(target.c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return NewStderrOutput();
  return std::make_unique<HandleOutput>(handle, true);
}

}  // namespace qab
