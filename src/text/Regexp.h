// The regular-expression engine behind the validators: a pattern compiled once into a node program,
// then searched for its leftmost match in NUL-terminated byte strings.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qab {

class RegexpProgram;

// A compiled pattern. Construction compiles; a pattern that does not compile still gives an
// object, with IsCompiled() false and the reason in GetErrorCode()/GetErrorText(). One thread at a
// time: Match writes the group positions. Never copied.
class Regexp {
 public:
  // Compiles pattern (may be null: error 10). Every failure leaves IsCompiled() false.
  explicit Regexp(const char* pattern);
  ~Regexp();
  Regexp(const Regexp&) = delete;
  Regexp& operator=(const Regexp&) = delete;

  // True when a program exists and compiled.
  bool IsCompiled() const;

  // Searches text (a NUL-terminated byte string) for the leftmost match. True on a match; the
  // groups then describe it and point into text, which must outlive their use. False on no match,
  // on a program that did not compile (its compile error stays readable), on a null text (error 1)
  // and when the search was cut off by the backtracking bound (LimitReached() then true).
  bool Match(const char* text);

  // Group i's start as an offset into the last matched text, and its length. -1 without a
  // program (error 24), for an index outside 0..9 and for a group that took no part in the match.
  int32_t GroupStart(int i);
  int32_t GroupLength(int i);

  // The code and message of the last failure; 0 and "" after a successful call.
  int GetErrorCode() const { return m_nErrorCode; }
  const std::string& GetErrorText() const { return m_strError; }

  // True when the last Match gave up because a single match attempt needed more than 131072
  // choice points or 262144 group undo records, or because the search needed more work than its
  // work bound allows (see RegexpProgram.h); that Match returned false. The validators' patterns
  // stay below the bounds on subjects of up to 256 KB.
  bool LimitReached() const;

  // The message of an error code; codes outside the table give "Unknown error".
  static const char* ErrorMessage(int code);

 private:
  void SetError(int code);

  const char* m_pSubject = nullptr;
  int m_nErrorCode = 0;
  std::string m_strError;
  std::unique_ptr<RegexpProgram> m_pProgram;
};

}  // namespace qab
