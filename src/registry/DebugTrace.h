// The module's diagnostic levels: DebugLevel under AUTOCOMPLETE_KEY decides which traced lines
// appear (1: events fired to the page; 2: also the reasons a control refuses to work). Lines
// written without a level (OutputDebugLine) always appear.
#pragma once

#include <cstdint>
#include <string>

namespace qab {

class DebugOutput;
class Registry;

// The DebugLevel value of AUTOCOMPLETE_KEY, opened read-only; 0 when the key or the value is
// missing. Read once per control, when it is constructed.
uint32_t ReadDebugLevel();
uint32_t ReadDebugLevel(Registry& store);

// Writes text to the diagnostic output (the process's, or output) when dwDebugLevel is at least
// level, compared as unsigned numbers.
void DebugTrace(const std::string& text, uint32_t level, uint32_t dwDebugLevel);
void DebugTrace(const std::string& text, uint32_t level, uint32_t dwDebugLevel,
                DebugOutput& output);

}  // namespace qab
