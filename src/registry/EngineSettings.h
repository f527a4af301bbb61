// Settings of the engine that the machine's settings store may replace: today the fallback text
// that blinds short user names. Read once at start-up by the host.
#pragma once

namespace qab {

class DebugOutput;
class Registry;

// The value under AUTOCOMPLETE_KEY that replaces the compiled-in blinding fallback text.
extern const char* const BLIND_NAME_FALLBACK_VALUE;

// Applies the stored fallback text when the value exists and holds exactly 18 ASCII letters and
// digits; true then. A missing value keeps the compiled-in default (false); a value of any other
// shape is ignored with one diagnostic line that never shows the text (false).
bool ApplyEngineSettings(Registry& store, DebugOutput& output);
bool ApplyEngineSettings();

}  // namespace qab
