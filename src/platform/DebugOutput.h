// The debugger output that stands in for OutputDebugString: diagnostic lines of the whole module.
#pragma once

#include <memory>
#include <string>

namespace qab {

// One sink of diagnostic lines. Callable from any thread; a line is never split or mixed with
// another.
class DebugOutput {
 public:
  virtual ~DebugOutput() = default;
  // Writes text as one line with a single write(2). A trailing line feed is dropped and line
  // breaks inside become spaces, so one call gives exactly one line. A line that cannot be written
  // is dropped without notice.
  virtual void Write(const std::string& text) = 0;
};

// The output named by QADDBOOK_DEBUG_OUTPUT: unset or empty is stderr; "syslog" is the system log;
// a FIFO gets each line only while someone reads it (otherwise the line is dropped, never waited
// for); any other value is a file that lines are appended to (created when missing). When the file
// cannot be opened, lines go to stderr.
std::unique_ptr<DebugOutput> NewDefaultDebugOutput();

// The output for target, read as QADDBOOK_DEBUG_OUTPUT would be.
std::unique_ptr<DebugOutput> NewDebugOutput(const std::string& target);

// The process's output, made once from the environment on first use.
DebugOutput& GetProcessDebugOutput();

// GetProcessDebugOutput().Write(text).
void OutputDebugLine(const std::string& text);

}  // namespace qab
