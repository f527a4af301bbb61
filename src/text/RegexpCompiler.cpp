// The compiler of the regular-expression engine: a recursive-descent parser run twice over the
// pattern, first to add up the program size, then to write the node program.
#include <cstring>

#include "text/RegexpProgram.h"

namespace qab {

namespace {

// What the parser knows about a piece of the program.
enum : int {
  FLAG_WORST = 0,
  FLAG_HAS_WIDTH = 1,  // never matches the empty string
  FLAG_SIMPLE = 2,     // one character wide: may be the operand of OP_STAR/OP_PLUS
  FLAG_SP_START = 4,   // begins with a piece repeated by "*" or "+"
};

bool IsQuantifier(char c) { return c == '*' || c == '+' || c == '?'; }

}  // namespace

class RegexpCompiler {
 public:
  RegexpCompiler(RegexpProgram& program, const char* pattern, bool bSizing)
      : m_program(program), m_p(pattern), m_bSizing(bSizing) {}

  // Parses the whole pattern; false on a failure (the program's error is set).
  bool Run(int& flags) {
    EmitByte(REGEXP_MAGIC);
    return Expression(false, flags) != 0;
  }

  int32_t Size() const { return m_lSize; }

 private:
  // Node positions are offsets into the program; 0 stands for "no node" (offset 0 holds the
  // magic byte). During the sizing pass every node is a dummy position and links are skipped.
  static constexpr int32_t kDummy = 1;

  int32_t Fail(int code) {
    m_program.SetError(code);
    return 0;
  }

  void EmitByte(uint8_t b) {
    if (m_bSizing) {
      ++m_lSize;
    } else {
      m_program.nodes.push_back(b);
    }
  }

  int32_t Emit(uint8_t op) {
    if (m_bSizing) {
      m_lSize += REGEXP_NODE_HEADER;
      return kDummy;
    }
    int32_t node = static_cast<int32_t>(m_program.nodes.size());
    m_program.nodes.push_back(op);
    m_program.nodes.push_back(0);
    m_program.nodes.push_back(0);
    return node;
  }

  // Places a node with opcode op in front of the operand that starts at node; the operand moves.
  void Insert(uint8_t op, int32_t node) {
    if (m_bSizing) {
      m_lSize += REGEXP_NODE_HEADER;
      return;
    }
    uint8_t header[REGEXP_NODE_HEADER] = {op, 0, 0};
    m_program.nodes.insert(m_program.nodes.begin() + node, header, header + REGEXP_NODE_HEADER);
  }

  // Links the last node of the sequence that starts at node to target.
  void Tail(int32_t node, int32_t target) {
    if (m_bSizing) return;
    int32_t scan = node;
    for (int32_t next = m_program.Next(scan); next != 0; next = m_program.Next(scan)) scan = next;
    int32_t offset = m_program.Op(scan) == OP_BACK ? scan - target : target - scan;
    m_program.nodes[static_cast<size_t>(scan) + 1] = static_cast<uint8_t>((offset >> 8) & 0xFF);
    m_program.nodes[static_cast<size_t>(scan) + 2] = static_cast<uint8_t>(offset & 0xFF);
  }

  // Tail on the operand of a branch; nothing for other nodes.
  void OperandTail(int32_t node, int32_t target) {
    if (m_bSizing || node == 0 || m_program.Op(node) != OP_BRANCH) return;
    Tail(RegexpProgram::Operand(node), target);
  }

  // expression: branch ("|" branch)*, as a group when bGroup.
  int32_t Expression(bool bGroup, int& flags) {
    flags = FLAG_HAS_WIDTH;
    int32_t ret = 0;
    int group = 0;
    if (bGroup) {
      if (m_nGroups >= REGEXP_GROUPS - 1) return Fail(RegexpProgram::ERR_TOO_MANY_GROUPS);
      group = ++m_nGroups;
      ret = Emit(static_cast<uint8_t>(OP_OPEN + group));
    }
    for (;;) {
      int branchFlags = 0;
      int32_t branch = Branch(branchFlags);
      if (branch == 0) return 0;
      if (ret != 0) {
        Tail(ret, branch);
      } else {
        ret = branch;
      }
      if (!(branchFlags & FLAG_HAS_WIDTH)) flags &= ~FLAG_HAS_WIDTH;
      flags |= branchFlags & FLAG_SP_START;
      if (*m_p != '|') break;
      ++m_p;
    }
    int32_t ender =
        Emit(bGroup ? static_cast<uint8_t>(OP_CLOSE + group) : static_cast<uint8_t>(OP_END));
    Tail(ret, ender);
    if (!m_bSizing) {
      for (int32_t branch = ret; branch != 0; branch = m_program.Next(branch)) {
        OperandTail(branch, ender);
      }
    }
    if (bGroup) {
      if (*m_p != ')') return Fail(RegexpProgram::ERR_UNTERMINATED_GROUP);
      ++m_p;
    } else if (*m_p != '\0') {
      return Fail(*m_p == ')' ? RegexpProgram::ERR_UNMATCHED_GROUP
                              : RegexpProgram::ERR_JUNK_ON_END);
    }
    return ret;
  }

  // branch: piece*; an empty branch holds OP_EMPTY.
  int32_t Branch(int& flags) {
    flags = FLAG_WORST;
    int32_t ret = Emit(OP_BRANCH);
    int32_t chain = 0;
    while (*m_p != '\0' && *m_p != '|' && *m_p != ')') {
      int pieceFlags = 0;
      int32_t latest = Piece(pieceFlags);
      if (latest == 0) return 0;
      flags |= pieceFlags & FLAG_HAS_WIDTH;
      if (chain == 0) {
        flags |= pieceFlags & FLAG_SP_START;
      } else {
        Tail(chain, latest);
      }
      chain = latest;
    }
    if (chain == 0) Emit(OP_EMPTY);
    return ret;
  }

  // piece: atom, optionally followed by one quantifier.
  int32_t Piece(int& flags) {
    int atomFlags = 0;
    int32_t ret = Atom(atomFlags);
    if (ret == 0) return 0;
    char op = *m_p;
    if (!IsQuantifier(op)) {
      flags = atomFlags;
      return ret;
    }
    if (!(atomFlags & FLAG_HAS_WIDTH) && op != '?') {
      return Fail(RegexpProgram::ERR_EMPTY_OPERAND);
    }
    flags = op == '+' ? (FLAG_HAS_WIDTH | FLAG_SP_START) : op == '*' ? FLAG_SP_START : FLAG_WORST;
    bool bSimple = (atomFlags & FLAG_SIMPLE) != 0;
    if (op == '*' && bSimple) {
      Insert(OP_STAR, ret);
    } else if (op == '*') {
      // x* as a loop: a branch around x whose end leads back to it, or else the empty string.
      Insert(OP_BRANCH, ret);
      OperandTail(ret, Emit(OP_BACK));
      OperandTail(ret, ret);
      Tail(ret, Emit(OP_BRANCH));
      Tail(ret, Emit(OP_EMPTY));
    } else if (op == '+' && bSimple) {
      Insert(OP_PLUS, ret);
    } else if (op == '+') {
      // x+ as x followed by a choice between going back to x and the empty string.
      int32_t next = Emit(OP_BRANCH);
      Tail(ret, next);
      Tail(Emit(OP_BACK), ret);
      Tail(next, Emit(OP_BRANCH));
      Tail(ret, Emit(OP_EMPTY));
    } else {
      // x? as a choice between x and the empty string.
      Insert(OP_BRANCH, ret);
      Tail(ret, Emit(OP_BRANCH));
      int32_t next = Emit(OP_EMPTY);
      Tail(ret, next);
      OperandTail(ret, next);
    }
    ++m_p;
    if (IsQuantifier(*m_p)) return Fail(RegexpProgram::ERR_NESTED_QUANTIFIER);
    return ret;
  }

  // Characters that end a literal run.
  static bool EndsLiteral(const char* p) {
    switch (*p) {
      case '\0':
      case '^':
      case '$':
      case '.':
      case '[':
      case '(':
      case ')':
      case '|':
      case '*':
      case '+':
      case '?':
      case '\n':
        return true;
      case '\\':
        return p[1] == '<' || p[1] == '>';
      default:
        return false;
    }
  }

  int32_t Atom(int& flags) {
    flags = FLAG_WORST;
    int32_t ret = 0;
    char c = *m_p++;
    switch (c) {
      case '^':
        return Emit(OP_BOL);
      case '$':
        return Emit(OP_EOL);
      case '.':
        flags = FLAG_HAS_WIDTH | FLAG_SIMPLE;
        return Emit(OP_ANY);
      case '[':
        return Set(flags);
      case '(': {
        int groupFlags = 0;
        ret = Expression(true, groupFlags);
        if (ret == 0) return 0;
        flags = groupFlags & (FLAG_HAS_WIDTH | FLAG_SP_START);
        return ret;
      }
      case '\0':
      case '|':
      case ')':
        // The branch loop stops at these; reaching them here is a parser fault.
        --m_p;
        return Fail(RegexpProgram::ERR_UNEXPECTED_END);
      case '?':
      case '+':
      case '*':
        return Fail(RegexpProgram::ERR_FOLLOWS_NOTHING);
      case '\\':
        if (*m_p == '\0') return Fail(RegexpProgram::ERR_TRAILING_BACKSLASH);
        if (*m_p == '<' || *m_p == '>') {
          return Emit(*m_p++ == '<' ? OP_WORD_START : OP_WORD_END);
        }
        break;
      default:
        break;
    }
    // A literal run; c was its first character (or the backslash before it).
    --m_p;
    return Literal(flags);
  }

  int32_t Literal(int& flags) {
    // First find the run's extent, so a quantifier after it can take its last character alone.
    const char* start = m_p;
    const char* last = m_p;
    const char* p = m_p;
    int count = 0;
    do {
      last = p;
      if (*p == '\\') {
        if (p[1] == '\0') {
          m_p = p + 1;
          return Fail(RegexpProgram::ERR_TRAILING_BACKSLASH);
        }
        p += 2;
      } else {
        ++p;
      }
      ++count;
    } while (!EndsLiteral(p));
    const char* end = p;
    if (count > 1 && IsQuantifier(*p)) {
      end = last;
      --count;
    }
    int32_t ret = Emit(OP_LITERAL);
    for (p = start; p < end;) {
      if (*p == '\\') ++p;
      EmitByte(static_cast<uint8_t>(*p++));
    }
    EmitByte(0);
    m_p = end;
    flags = FLAG_HAS_WIDTH | (count == 1 ? FLAG_SIMPLE : 0);
    return ret;
  }

  // "[" already taken.
  int32_t Set(int& flags) {
    uint8_t op = OP_IN_SET;
    if (*m_p == '^') {
      op = OP_NOT_IN_SET;
      ++m_p;
    }
    int32_t ret = Emit(op);
    if (*m_p == ']' || *m_p == '-') EmitByte(static_cast<uint8_t>(*m_p++));
    while (*m_p != '\0' && *m_p != ']') {
      if (*m_p != '-') {
        EmitByte(static_cast<uint8_t>(*m_p++));
        continue;
      }
      ++m_p;
      if (*m_p == ']' || *m_p == '\0') {
        EmitByte('-');
        continue;
      }
      // A range: the member before "-" is already in the list.
      unsigned from = static_cast<unsigned char>(m_p[-2]);
      unsigned to = static_cast<unsigned char>(*m_p);
      if (from > to) return Fail(RegexpProgram::ERR_BAD_RANGE);
      for (unsigned c = from + 1; c <= to; ++c) EmitByte(static_cast<uint8_t>(c));
      ++m_p;
    }
    EmitByte(0);
    if (*m_p != ']') return Fail(RegexpProgram::ERR_UNMATCHED_BRACKET);
    ++m_p;
    flags = FLAG_HAS_WIDTH | FLAG_SIMPLE;
    return ret;
  }

  RegexpProgram& m_program;
  const char* m_p;
  bool m_bSizing;
  int32_t m_lSize = 0;
  int m_nGroups = 0;
};

bool RegexpProgram::Compile(const char* pattern) {
  bCompiled = false;
  nodes.clear();
  lSize = 0;
  if (pattern == nullptr) {
    SetError(ERR_NULL_PATTERN);
    return false;
  }
  int flags = 0;
  RegexpCompiler sizing(*this, pattern, true);
  if (!sizing.Run(flags)) return false;
  if (sizing.Size() >= REGEXP_MAX_SIZE) {
    SetError(ERR_TOO_BIG);
    return false;
  }
  lSize = sizing.Size();
  nodes.reserve(static_cast<size_t>(lSize));
  RegexpCompiler writer(*this, pattern, false);
  if (!writer.Run(flags)) return false;
  lSize = static_cast<int32_t>(nodes.size());
  Prepare();
  Analyse((flags & FLAG_SP_START) != 0);
  bCompiled = true;
  return true;
}

}  // namespace qab
