// The matcher of the regular-expression engine: a backtracking walk over the node program, leftmost
// first and greedy. Its choice points and group undo records live on the heap, so the depth of a
// match never grows the call stack.
#include <cstring>

#include "text/Regexp.h"
#include "text/RegexpProgram.h"

namespace qab {

namespace {

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool HasBit(const std::array<uint64_t, 4>& bits, unsigned char c) {
  return (bits[c >> 6] >> (c & 63)) & 1;
}

}  // namespace

void RegexpProgram::SetError(int code) {
  nErrorCode = code;
  strError = code == 0 ? "" : Regexp::ErrorMessage(code);
}

int32_t RegexpProgram::Next(int32_t node) const {
  auto hi = static_cast<uint16_t>(nodes[static_cast<size_t>(node) + 1]);
  auto lo = static_cast<uint16_t>(nodes[static_cast<size_t>(node) + 2]);
  auto offset = static_cast<int16_t>(static_cast<uint16_t>((hi << 8) | lo));
  if (offset == 0) return 0;
  return Op(node) == OP_BACK ? node - offset : node + offset;
}

void RegexpProgram::Analyse(bool bSpStart) {
  chFirst = 0;
  bAnchored = false;
  lRequired = 0;
  nRequiredLength = 0;
  m_sets.clear();
  m_mandatory.clear();
  m_lLeadRun = 0;

  // Bitmaps of every set node, found by walking the program byte by byte.
  const int32_t size = static_cast<int32_t>(nodes.size());
  for (int32_t node = 1; node < size;) {
    uint8_t op = Op(node);
    int32_t operandEnd = Operand(node);
    if (op == OP_IN_SET || op == OP_NOT_IN_SET || op == OP_LITERAL) {
      const char* text = OperandText(node);
      size_t length = std::strlen(text);
      if (op != OP_LITERAL) {
        ByteSet set{node, {}};
        for (size_t i = 0; i < length; ++i) {
          auto c = static_cast<unsigned char>(text[i]);
          set.bits[c >> 6] |= uint64_t{1} << (c & 63);
        }
        m_sets.push_back(set);
      }
      operandEnd += static_cast<int32_t>(length) + 1;
    }
    node = operandEnd;
  }

  int32_t first = 1;  // the first top-level OP_BRANCH
  if (Op(Next(first)) == OP_END) {
    int32_t scan = Operand(first);
    if (Op(scan) == OP_LITERAL) {
      chFirst = *OperandText(scan);
    } else if (Op(scan) == OP_BOL) {
      bAnchored = true;
    }
    if (bSpStart) {
      for (; scan != 0; scan = Next(scan)) {
        if (Op(scan) != OP_LITERAL) continue;
        size_t length = std::strlen(OperandText(scan));
        if (length >= nRequiredLength) {
          lRequired = Operand(scan);
          nRequiredLength = length;
        }
      }
    }
  }

  // Group openings and single-alternative branches neither consume nor choose, so a counted run
  // behind them is the first thing an attempt matches.
  for (int32_t scan = first; scan != 0;) {
    uint8_t op = Op(scan);
    if (op == OP_STAR || op == OP_PLUS) {
      m_lLeadRun = scan;
    } else if (op == OP_BRANCH && Next(scan) != 0 && Op(Next(scan)) != OP_BRANCH) {
      scan = Operand(scan);
      continue;
    } else if (op > OP_OPEN && op < OP_OPEN + REGEXP_GROUPS) {
      scan = Next(scan);
      continue;
    }
    break;
  }

  // Literals on the path every match takes: through single-alternative branches (groups) into
  // their operands, over alternations and loops to the node where their alternatives meet.
  int32_t scan = first;
  for (int steps = 0; scan != 0 && steps < size; ++steps) {
    uint8_t op = Op(scan);
    if (op == OP_END || op == OP_BACK) break;
    if (op == OP_LITERAL) m_mandatory.push_back(Operand(scan));
    if (op == OP_BRANCH) {
      int32_t next = Next(scan);
      if (next == 0) break;
      if (Op(next) != OP_BRANCH) {
        scan = Operand(scan);
        continue;
      }
      while (scan != 0 && Op(scan) == OP_BRANCH) scan = Next(scan);
      continue;
    }
    scan = Next(scan);
  }
}

const RegexpProgram::ByteSet* RegexpProgram::FindSet(int32_t node) const {
  for (const ByteSet& set : m_sets) {
    if (set.node == node) return &set;
  }
  return nullptr;
}

int32_t RegexpProgram::Repeat(int32_t node, const char* pos) const {
  const char* p = pos;
  switch (Op(node)) {
    case OP_ANY:
      return static_cast<int32_t>(m_pTextEnd - pos);
    case OP_LITERAL: {
      char c = *OperandText(node);
      while (*p == c && p < m_pTextEnd) ++p;
      break;
    }
    case OP_IN_SET:
    case OP_NOT_IN_SET: {
      const ByteSet* set = FindSet(node);
      if (set == nullptr) return -1;
      bool bMember = Op(node) == OP_IN_SET;
      while (p < m_pTextEnd && HasBit(set->bits, static_cast<unsigned char>(*p)) == bMember) ++p;
      break;
    }
    default:
      return -1;
  }
  return static_cast<int32_t>(p - pos);
}

int32_t RegexpProgram::ViableCount(const char* run, int32_t count, int32_t lMin, char follow) {
  if (follow == 0) return count >= lMin ? count : -1;
  for (; count >= lMin; --count) {
    if (run[count] == follow) return count;
  }
  return -1;
}

void RegexpProgram::Record(const char** slot, const char* value) {
  // Without a choice point nothing can come back to the old value.
  if (!m_choices.empty()) m_undo.push_back(Undo{slot, *slot});
  *slot = value;
}

RegexpProgram::TryResult RegexpProgram::Try(const char* start) {
  apGroupStart.fill(nullptr);
  apGroupEnd.fill(nullptr);
  m_choices.clear();
  m_undo.clear();
  const int32_t size = static_cast<int32_t>(nodes.size());
  const char* pos = start;
  int32_t scan = 1;
  for (;;) {
    bool bFailed = false;
    if (scan <= 0 || scan + REGEXP_NODE_HEADER > size) {
      SetError(ERR_BAD_POINTERS);
      return TRY_ABORT;
    }
    uint8_t op = Op(scan);
    int32_t next = Next(scan);
    switch (op) {
      case OP_END:
        apGroupStart[0] = start;
        apGroupEnd[0] = pos;
        return TRY_MATCH;
      case OP_BOL:
        bFailed = pos != m_pText;
        break;
      case OP_EOL:
        bFailed = *pos != '\0';
        break;
      case OP_ANY:
        bFailed = *pos == '\0';
        if (!bFailed) ++pos;
        break;
      case OP_IN_SET:
      case OP_NOT_IN_SET: {
        const ByteSet* set = FindSet(scan);
        if (set == nullptr) {
          SetError(ERR_BAD_OPCODE);
          return TRY_ABORT;
        }
        bFailed = *pos == '\0' ||
                  HasBit(set->bits, static_cast<unsigned char>(*pos)) != (op == OP_IN_SET);
        if (!bFailed) ++pos;
        break;
      }
      case OP_LITERAL: {
        const char* literal = OperandText(scan);
        const char* p = pos;
        while (*literal != '\0' && *literal == *p) {
          ++literal;
          ++p;
        }
        bFailed = *literal != '\0';
        if (!bFailed) pos = p;
        break;
      }
      case OP_EMPTY:
      case OP_BACK:
        break;
      case OP_WORD_START:
        bFailed = !IsWordChar(*pos) || (pos != m_pText && IsWordChar(pos[-1]));
        break;
      case OP_WORD_END:
        bFailed = IsWordChar(*pos);
        break;
      case OP_BRANCH:
        if (next != 0 && Op(next) == OP_BRANCH) {
          if (m_choices.size() >= REGEXP_MAX_CHOICES) {
            bLimitReached = true;
            return TRY_ABORT;
          }
          m_choices.push_back(Choice{next, 0, pos, static_cast<uint32_t>(m_undo.size())});
        }
        next = Operand(scan);
        break;
      case OP_STAR:
      case OP_PLUS: {
        const int32_t operand = Operand(scan);
        const int32_t lMin = op == OP_PLUS ? 1 : 0;
        const int32_t run = Repeat(operand, pos);
        if (run < 0) {
          SetError(ERR_BAD_REPEAT);
          return TRY_ABORT;
        }
        // Only counts after which the following literal's first character comes can succeed.
        const char follow = next != 0 && Op(next) == OP_LITERAL ? *OperandText(next) : 0;
        int32_t count = ViableCount(pos, run, lMin, follow);
        if (count < 0) {
          bFailed = true;
          break;
        }
        int32_t lower = ViableCount(pos, count - 1, lMin, follow);
        if (lower >= 0) {
          if (m_choices.size() >= REGEXP_MAX_CHOICES) {
            bLimitReached = true;
            return TRY_ABORT;
          }
          m_choices.push_back(Choice{scan, lower, pos, static_cast<uint32_t>(m_undo.size())});
        }
        pos += count;
        break;
      }
      default:
        if (op > OP_OPEN && op < OP_OPEN + REGEXP_GROUPS) {
          Record(&apGroupStart[op - OP_OPEN], pos);
        } else if (op > OP_CLOSE && op < OP_CLOSE + REGEXP_GROUPS) {
          Record(&apGroupEnd[op - OP_CLOSE], pos);
        } else {
          SetError(ERR_BAD_OPCODE);
          return TRY_ABORT;
        }
        break;
    }
    if (m_undo.size() >= REGEXP_MAX_UNDO) {
      bLimitReached = true;
      return TRY_ABORT;
    }
    if (!bFailed) {
      scan = next;
      if (scan == 0) {
        SetError(ERR_BAD_POINTERS);
        return TRY_ABORT;
      }
      continue;
    }

    // Back to the latest choice point.
    if (m_choices.empty()) return TRY_FAIL;
    Choice& choice = m_choices.back();
    while (m_undo.size() > choice.undo) {
      *m_undo.back().slot = m_undo.back().old;
      m_undo.pop_back();
    }
    if (Op(choice.node) == OP_BRANCH) {
      int32_t alternative = choice.node;
      pos = choice.pos;
      int32_t after = Next(alternative);
      if (after != 0 && Op(after) == OP_BRANCH) {
        choice.node = after;
      } else {
        m_choices.pop_back();
      }
      scan = Operand(alternative);
    } else {
      // A counted run: resume with the next smaller count that can succeed.
      const int32_t lMin = Op(choice.node) == OP_PLUS ? 1 : 0;
      int32_t following = Next(choice.node);
      const char follow =
          following != 0 && Op(following) == OP_LITERAL ? *OperandText(following) : 0;
      int32_t count = choice.count;
      pos = choice.pos + count;
      scan = following;
      int32_t lower = ViableCount(choice.pos, count - 1, lMin, follow);
      if (lower >= 0) {
        choice.count = lower;
      } else {
        m_choices.pop_back();
      }
      if (scan == 0) {
        SetError(ERR_BAD_POINTERS);
        return TRY_ABORT;
      }
    }
  }
}

bool RegexpProgram::Search(const char* text) {
  bool bMatched = SearchText(text);
  if (!bMatched) {
    apGroupStart.fill(nullptr);
    apGroupEnd.fill(nullptr);
  }
  // A long subject may have grown the backtracking state; a kept pattern need not hold on to it.
  if (m_choices.capacity() > 4096) std::vector<Choice>().swap(m_choices);
  if (m_undo.capacity() > 4096) std::vector<Undo>().swap(m_undo);
  return bMatched;
}

bool RegexpProgram::SearchText(const char* text) {
  bLimitReached = false;
  apGroupStart.fill(nullptr);
  apGroupEnd.fill(nullptr);
  if (text == nullptr) {
    SetError(ERR_NULL_TEXT);
    return false;
  }
  if (nodes.empty() || nodes[0] != REGEXP_MAGIC) {
    SetError(ERR_NO_MAGIC);
    return false;
  }
  const size_t length = std::strlen(text);
  m_pText = text;
  m_pTextEnd = text + length;

  // Texts without a literal that every match contains are refused whole.
  if (lRequired != 0) {
    const char* required = reinterpret_cast<const char*>(nodes.data()) + lRequired;
    if (std::strstr(text, required) == nullptr) return false;
  }
  for (int32_t literal : m_mandatory) {
    const char* must = reinterpret_cast<const char*>(nodes.data()) + literal;
    if (must[1] == '\0' ? std::memchr(text, must[0], length) == nullptr
                        : std::strstr(text, must) == nullptr) {
      return false;
    }
  }

  if (bAnchored) return Try(text) == TRY_MATCH;
  for (const char* start = text; start <= m_pTextEnd; ++start) {
    if (chFirst != 0) {
      start = static_cast<const char*>(
          std::memchr(start, chFirst, static_cast<size_t>(m_pTextEnd - start)));
      if (start == nullptr) return false;
    }
    switch (Try(start)) {
      case TRY_MATCH:
        return true;
      case TRY_ABORT:
        return false;
      case TRY_FAIL:
        if (m_lLeadRun != 0) {
          int32_t run = Repeat(Operand(m_lLeadRun), start);
          if (run > 0) start += run;
        }
        break;
    }
  }
  return false;
}

}  // namespace qab
