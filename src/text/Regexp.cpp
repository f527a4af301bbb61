// Regexp: the callers' face of the engine.
#include "text/Regexp.h"

#include "text/RegexpProgram.h"

namespace qab {

namespace {

// Gives callers compile, search and group access without showing them the program behind it. The
// constructor compiles, Match runs one search, and GroupStart and GroupLength turn the program's
// group pointers into numbers. Failures arise in the program as codes, which SetError copies here
// together with a message from the table. Groups are read after a successful Match, since a failed
// search clears them.
struct ErrorRow {
  int code;
  const char* message;
};

// Looked up in order; the terminating row's message also serves codes outside the table.
const ErrorRow kErrors[] = {
    {1, "NULL argument to regexec"},
    {2, "corrupted regexp"},
    {3, "regexp corruption"},
    {4, "corrupted pointers"},
    {5, "internal error: bad call of regrepeat"},
    {6, "corrupted opcode"},
    {7, "NULL parm to regsub"},
    {8, "damaged regexp fed to regsub"},
    {9, "damaged match string"},
    {10, "NULL argument to regcomp"},
    {11, "regexp too big"},
    {12, "too many ()"},
    {13, "unterminated ()"},
    {14, "unmatched ()"},
    {15, "internal error: junk on end"},
    {16, "*+ operand could be empty"},
    {17, "nested *?+"},
    {18, "invalid [] range"},
    {19, "unmatched []"},
    {20, "internal error: \\0|) unexpected"},
    {21, "?+* follows nothing"},
    {22, "trailing \\"},
    {23, "internal error: strcspn 0"},
    {24, "NULL regexp"},
    {0, "Unknown error"},
};

}  // namespace

const char* Regexp::ErrorMessage(int code) {
  // The scan stops at the row with code 0, so 99 and 0 both give "Unknown error".
  const ErrorRow* row = kErrors;
  while (row->code != 0 && row->code != code) ++row;
  return row->message;
}

Regexp::Regexp(const char* pattern) : m_pProgram(new RegexpProgram) {
  if (!m_pProgram->Compile(pattern)) SetError(m_pProgram->nErrorCode);
}

// Defined here because the header only declares RegexpProgram, and unique_ptr needs the complete
// type to delete it.
Regexp::~Regexp() = default;

bool Regexp::IsCompiled() const { return m_pProgram != nullptr && m_pProgram->bCompiled; }

void Regexp::SetError(int code) {
  m_nErrorCode = code;
  // Looking up 0 would give "Unknown error", so success clears the text instead.
  if (code == 0) {
    m_strError.clear();
  } else {
    m_strError = ErrorMessage(code);
  }
}

bool Regexp::Match(const char* text) {
  if (m_pProgram == nullptr) {
    SetError(RegexpProgram::ERR_NULL_REGEXP);
    return false;
  }
  // A failed compile is not searched, and its error stays readable.
  if (!m_pProgram->bCompiled) return false;
  SetError(0);
  m_pProgram->SetError(0);
  m_pSubject = text;
  bool bMatched = m_pProgram->Search(text);
  // The code is still 0 after a plain mismatch or a reached limit, so the error text stays empty
  // then.
  if (!bMatched) SetError(m_pProgram->nErrorCode);
  return bMatched;
}

int32_t Regexp::GroupStart(int i) {
  if (m_pProgram == nullptr) {
    SetError(RegexpProgram::ERR_NULL_REGEXP);
    return -1;
  }
  if (i < 0 || i >= REGEXP_GROUPS || m_pProgram->apGroupStart[i] == nullptr) return -1;
  // For "b(c+)" on "abccd", group 1 starts at offset 2 and has length 2.
  return static_cast<int32_t>(m_pProgram->apGroupStart[i] - m_pSubject);
}

int32_t Regexp::GroupLength(int i) {
  if (m_pProgram == nullptr) {
    SetError(RegexpProgram::ERR_NULL_REGEXP);
    return -1;
  }
  if (i < 0 || i >= REGEXP_GROUPS || m_pProgram->apGroupStart[i] == nullptr ||
      m_pProgram->apGroupEnd[i] == nullptr) {
    return -1;
  }
  return static_cast<int32_t>(m_pProgram->apGroupEnd[i] - m_pProgram->apGroupStart[i]);
}

bool Regexp::LimitReached() const { return m_pProgram != nullptr && m_pProgram->bLimitReached; }

}  // namespace qab
