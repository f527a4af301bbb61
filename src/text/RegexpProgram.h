// The compiled node program of a Regexp, its compiler and its matcher. Internal to the engine; the
// tests reach it to check the program layout and the matcher's defences against damaged programs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qab {

// Opcodes of the node program. Every node is a 1-byte opcode, a 16-bit signed offset to the next
// node of its sequence (high byte first; 0 = none; forward, except for OP_BACK, whose offset leads
// backward) and an operand.
enum RegexpOpcode : uint8_t {
  OP_END = 0,
  OP_BOL = 1,
  OP_EOL = 2,
  OP_ANY = 3,
  OP_IN_SET = 4,
  OP_NOT_IN_SET = 5,
  OP_BRANCH = 6,
  OP_BACK = 7,
  OP_LITERAL = 8,
  OP_EMPTY = 9,
  OP_STAR = 10,
  OP_PLUS = 11,
  OP_WORD_START = 12,
  OP_WORD_END = 13,
  OP_OPEN = 20,   // + group number 1..9
  OP_CLOSE = 30,  // + group number 1..9
};

constexpr uint8_t REGEXP_MAGIC = 0x9C;
constexpr int REGEXP_GROUPS = 10;
// A program of this many bytes or more is refused (error 11): offsets must fit 16 bits.
constexpr int32_t REGEXP_MAX_SIZE = 32767;
// A node's header: opcode and offset.
constexpr int32_t REGEXP_NODE_HEADER = 3;

// The bound on the backtracking state of one match attempt. The matcher keeps its choice points
// and group undo records on the heap, never on the call stack, so no pattern or subject can
// exhaust the stack; the bound caps the heap one attempt may take (about 7 MB) on subjects of any
// length. An attempt that would exceed it ends the whole search with no match. Subjects of up to
// 32768 bytes stay below it for patterns that hold at most four choice points or eight group
// records per subject byte, and all of the validators' patterns do.
constexpr size_t REGEXP_MAX_CHOICES = 131072;
constexpr size_t REGEXP_MAX_UNDO = 262144;
// The bound on the work of one search, over all its start positions: one unit per node visited
// and per subject byte a counted run or a literal compares, at most this base plus a share per
// subject byte. Backtracking over alternatives that overlap ("(a|a)+b") takes time exponential in
// the subject while staying within the state bound, and runs rescanned from many positions take
// time that grows with the square of it; the work bound ends such a search with no match, like
// the state bound. The validators' patterns need a few units per subject byte.
constexpr size_t REGEXP_MAX_WORK_BASE = 1 << 20;
constexpr size_t REGEXP_MAX_WORK_PER_BYTE = 256;
// The longest text a direct walk of a recognised program shape serves (see RegexpProgram).
constexpr size_t REGEXP_SHAPE_MAX_TEXT = 65536;

class RegexpProgram {
 public:
  // Error codes of the engine (messages in Regexp::ErrorMessage).
  enum Error {
    ERR_NULL_TEXT = 1,
    ERR_NO_MAGIC = 2,
    ERR_BAD_OPCODE = 3,
    ERR_BAD_POINTERS = 4,
    ERR_BAD_REPEAT = 5,
    ERR_NULL_PATTERN = 10,
    ERR_TOO_BIG = 11,
    ERR_TOO_MANY_GROUPS = 12,
    ERR_UNTERMINATED_GROUP = 13,
    ERR_UNMATCHED_GROUP = 14,
    ERR_JUNK_ON_END = 15,
    ERR_EMPTY_OPERAND = 16,
    ERR_NESTED_QUANTIFIER = 17,
    ERR_BAD_RANGE = 18,
    ERR_UNMATCHED_BRACKET = 19,
    ERR_UNEXPECTED_END = 20,
    ERR_FOLLOWS_NOTHING = 21,
    ERR_TRAILING_BACKSLASH = 22,
    ERR_NULL_REGEXP = 24,
  };

  // Compiles pattern into this program. True on success; on failure bCompiled stays false and
  // nErrorCode/strError tell why.
  bool Compile(const char* pattern);

  // Searches text for the leftmost match. True on a match, with the groups set. False on no
  // match, on an error (nErrorCode set) and when the backtracking bound cut the search
  // (bLimitReached set). Does not look at bCompiled: callers check it first.
  bool Search(const char* text);

  void SetError(int code);

  // Decodes the node program for the matcher; Compile does it. A program changed afterwards must
  // be prepared again before it is searched.
  void Prepare();

  // Reading nodes.
  uint8_t Op(int32_t node) const { return nodes[static_cast<size_t>(node)]; }
  // The next node of node's sequence, or 0 when there is none.
  int32_t Next(int32_t node) const;
  static int32_t Operand(int32_t node) { return node + REGEXP_NODE_HEADER; }
  const char* OperandText(int32_t node) const {
    return reinterpret_cast<const char*>(nodes.data()) + Operand(node);
  }

  std::string strError;
  int nErrorCode = 0;
  int32_t lSize = 0;
  // Cleared for every match attempt: kept on a cache line of their own.
  alignas(64) std::array<const char*, REGEXP_GROUPS> apGroupStart{};
  std::array<const char*, REGEXP_GROUPS> apGroupEnd{};
  char chFirst = 0;
  bool bAnchored = false;
  // The required literal (the longest top-level literal of a pattern that begins with a repeated
  // piece), as the offset of a literal's operand into nodes; 0 = none.
  int32_t lRequired = 0;
  size_t nRequiredLength = 0;
  std::vector<uint8_t> nodes;
  bool bCompiled = false;
  bool bLimitReached = false;

 private:
  friend class RegexpCompiler;
  // A node as the matcher reads it, decoded once per program; indexed by node offset.
  struct Step {
    int32_t next;  // the next node, 0 = none, -1 = outside the program
    // Where matching goes on after this node (for OP_BRANCH: into its operand), past nodes that
    // neither consume nor choose nor record; same encoding as next.
    int32_t cont;
    uint16_t aux;  // set nodes: index into m_sets; literals: length
    uint8_t op;    // the opcode, or OP_INVALID for one outside the node table
    char follow;   // OP_STAR/OP_PLUS: first character of the literal after it; 0 = any
    // OP_STAR/OP_PLUS: follow can never be part of the run, so only the whole run can be
    // followed by it and no shorter count needs trying.
    bool bFollowOutside;
    // OP_STAR/OP_PLUS: the rest of the program after the run can only succeed (it records
    // groups and ends), so the first count tried wins and no choice point is kept.
    bool bTailFree;
    // OP_STAR/OP_PLUS with bFollowOutside: the following literal is the one character follow,
    // which the run's check has already seen, so the match steps over it with the run.
    bool bFuseFollow;
  };
  static constexpr uint8_t OP_INVALID = 0xFF;
  // One flag per byte value.
  using ByteSet = std::array<bool, 256>;
  struct Choice {
    int32_t node;     // the next alternative (OP_BRANCH) or the OP_STAR/OP_PLUS node
    int32_t count;    // repetitions: the next count to try
    const char* pos;  // where the alternative or the run starts
    uint32_t undo;    // undo records to keep when resuming here
  };
  struct Undo {
    const char** slot;
    const char* old;
  };
  enum TryResult { TRY_MATCH, TRY_FAIL, TRY_ABORT };

  // Records what lets the search skip texts and start positions; bSpStart when the pattern begins
  // with a piece repeated by "*" or "+".
  void Analyse(bool bSpStart);
  // node itself, or the first node after it that consumes, chooses or records.
  int32_t Resolve(int32_t node) const;
  // True when matching from node can only succeed: it records groups and reaches OP_END.
  bool LeadsToEnd(int32_t node) const;
  bool SearchText(const char* text);
  // One match attempt at start. knownRun, when not negative, is the run length of m_lQuickRun's
  // operand at start, already counted by the search.
  TryResult Try(const char* start, int32_t knownRun = -1);
  // The run length of the simple node at pos, or -1 (error 5) when it cannot repeat.
  int32_t Repeat(int32_t node, const char* pos) const;
  // The largest count in [lMin, count] after which follow can come (0 = anything may follow),
  // or -1.
  static int32_t ViableCount(const char* run, int32_t count, int32_t lMin, char follow);
  void Record(const char** slot, const char* value) {
    // Without a choice point nothing can come back to the old value.
    if (!m_choices.empty()) m_undo.push_back(Undo{slot, *slot});
    *slot = value;
  }

  std::vector<Step> m_steps;
  // The bytes one step of each set node takes, as a bitmap: the members of OP_IN_SET, the
  // non-members of OP_NOT_IN_SET; never the NUL, so a run stops at the end of the text by itself
  // and costs one test per byte.
  std::vector<ByteSet> m_sets;
  // Where every match attempt begins: the first node of the program that does something.
  int32_t m_lEntry = -1;
  // When every attempt first records group openings (m_nQuickOpens nodes) and then meets a
  // counted run (m_lQuickRun) of a set or character (m_quickTaken) that must be followed by a
  // character outside it, an attempt whose run is not followed by that character fails before any
  // choice. The search tests that beside the text and charges the attempt's work without
  // entering it. 0 = no such run.
  int32_t m_lQuickRun = 0;
  size_t m_nQuickOpens = 0;
  ByteSet m_quickTaken{};

  // A program of the shape (S1+c1)((S2+c2)+)(S3+), with c1 outside S1 and c2 outside S2 and any
  // group numbers, is matched by a direct walk that gives the backtracking walk's result: the
  // first part is a whole run, each loop part a whole run, the loop takes all the parts it can
  // and gives them back one at a time until the tail's first character follows, and the tail
  // takes its whole run. On texts of up to REGEXP_SHAPE_MAX_TEXT bytes the backtracking walk
  // stays far inside its bounds on such a program, so both walks agree on every text there.
  struct AddressShape {
    uint8_t lead, outer, inner, last;  // group numbers of (S1+c1), the loop, a part, the tail
    const ByteSet* part;
    char partEnd;
    const ByteSet* tail;
  };
  void FindAddressShape();
  TryResult TryAddressShape(const char* start, int32_t leadRun);
  bool m_bAddressShape = false;
  AddressShape m_addressShape{};
  bool m_bShortText = false;

 public:
  // False makes every search take the backtracking walk (for comparing the two).
  bool bUseShapes = true;
  // True when the program is matched by a direct walk of a recognised shape.
  bool HasDirectWalk() const { return m_bAddressShape; }

 private:
  // Literals every match contains (offsets of their operands); a text without one of them
  // cannot match, so the search skips it whole.
  std::vector<int32_t> m_mandatory;
  // The OP_STAR/OP_PLUS node a match attempt meets first, before any choice, or 0. When an
  // attempt fails, the start positions inside its first run can only fail too: the rest of the
  // program is then tried at positions the failed attempt already tried.
  int32_t m_lLeadRun = 0;
  // The bytes a match can begin with, when the first node that consumes is met before any
  // choice; other start positions are skipped.
  bool m_bFirstSet = false;
  ByteSet m_firstSet{};
  bool m_bGroupsSet = false;
  // The program holds group openings or closings.
  bool m_bRecordsGroups = false;
  const char* m_pText = nullptr;
  const char* m_pTextEnd = nullptr;
  std::vector<Choice> m_choices;
  std::vector<Undo> m_undo;
  // Work left to the running search; false, with nothing left, when cost exceeds it.
  bool Spend(size_t cost) {
    if (cost > m_nWorkLeft) {
      m_nWorkLeft = 0;
      return false;
    }
    m_nWorkLeft -= cost;
    return true;
  }
  size_t m_nWorkLeft = 0;
};

}  // namespace qab
