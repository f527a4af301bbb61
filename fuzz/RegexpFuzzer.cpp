// Fuzz target of the regular-expression engine. Input: the pattern up to the first NUL byte, then
// the subject. Compiles, matches and reads group 0; any result is fine as long as group 0 lies
// within the subject after a match, a failed compile never matches, and nothing crashes or runs
// away (the fuzzing run sets a time limit per input).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzInput.h"
#include "text/Regexp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qab::fuzz::FuzzInput input(data, size);
  const std::string pattern = input.TakeUntil('\0');
  const std::string subject = input.TakeUntil('\0');

  qab::Regexp re(pattern.c_str());
  const bool bMatched = re.Match(subject.c_str());
  if (!re.IsCompiled()) {
    FUZZ_CHECK(!bMatched);
    return 0;
  }
  if (!bMatched) return 0;
  const int32_t start = re.GroupStart(0);
  const int32_t length = re.GroupLength(0);
  FUZZ_CHECK(start >= 0 && length >= 0);
  FUZZ_CHECK(static_cast<size_t>(start) + static_cast<size_t>(length) <= subject.size());
  for (int i = 1; i <= 9; ++i) {
    // A group that took part lies within the subject; one that did not may say anything.
    const int32_t s = re.GroupStart(i);
    const int32_t n = re.GroupLength(i);
    if (s >= 0 && n >= 0 && static_cast<size_t>(s) <= subject.size()) {
      FUZZ_CHECK(static_cast<size_t>(s) + static_cast<size_t>(n) <= subject.size());
    }
  }
  // A second match of the same subject gives the same group 0.
  FUZZ_CHECK(re.Match(subject.c_str()));
  FUZZ_CHECK(re.GroupStart(0) == start && re.GroupLength(0) == length);
  return 0;
}
