// The matcher of the regular-expression engine: a backtracking walk over the node program, leftmost
// first and greedy. Its choice points and group undo records live on the heap, so the depth of a
// match never grows the call stack.
#include <algorithm>
#include <cstring>

#include "text/Regexp.h"
#include "text/RegexpProgram.h"

namespace qab {

namespace {

// Plain ASCII ranges, so the answer does not depend on the locale. NUL is not a word character,
// which lets the word tests in Try read the terminator at the end of the text.
bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The cast matters where char is signed: byte 0xE9 would otherwise become a negative index.
bool HasBit(const std::array<bool, 256>& set, char c) { return set[static_cast<unsigned char>(c)]; }

void SetBit(std::array<bool, 256>& set, unsigned char c) { set[c] = true; }

// Strictly above OP_OPEN: 21 to 29 stand for groups 1 to 9. Group 0, the whole match, has no node
// of its own; Try fills it at OP_END.
bool IsOpen(uint8_t op) { return op > OP_OPEN && op < OP_OPEN + REGEXP_GROUPS; }

bool IsClose(uint8_t op) { return op > OP_CLOSE && op < OP_CLOSE + REGEXP_GROUPS; }

// Accepts 0 to 13, 21 to 29 and 31 to 39. Prepare turns other values into OP_INVALID.
bool IsKnownOpcode(uint8_t op) {
  return op <= OP_WORD_END || (op > OP_OPEN && op < OP_OPEN + REGEXP_GROUPS) ||
         (op > OP_CLOSE && op < OP_CLOSE + REGEXP_GROUPS);
}

}  // namespace

// Keeps code and message in step; code 0 clears both.
void RegexpProgram::SetError(int code) {
  nErrorCode = code;
  if (code == 0) {
    strError.clear();
  } else {
    strError = Regexp::ErrorMessage(code);
  }
}

// Reads the raw offset without a range check, so both offset bytes must lie inside nodes. With
// bytes 0x00 0x07 at node 10 the result is 17, or 3 when the node is an OP_BACK.
int32_t RegexpProgram::Next(int32_t node) const {
  auto hi = static_cast<uint16_t>(nodes[static_cast<size_t>(node) + 1]);
  auto lo = static_cast<uint16_t>(nodes[static_cast<size_t>(node) + 2]);
  auto offset = static_cast<int16_t>(static_cast<uint16_t>((hi << 8) | lo));
  if (offset == 0) return 0;
  return Op(node) == OP_BACK ? node - offset : node + offset;
}

// Works in passes that build on each other: decode the nodes, resolve cont, derive the run flags
// from cont, then find the entry and the quick run. Analyse reads the steps and sets made here, so
// it has to come later.
void RegexpProgram::Prepare() {
  const int32_t size = static_cast<int32_t>(nodes.size());
  // An offset that is not the start of a decoded node keeps this invalid step, so a link into the
  // middle of a node is refused when Try lands on it.
  m_steps.assign(nodes.size(), Step{-1, -1, 0, OP_INVALID, 0, false, false, false});
  m_sets.clear();
  // Nodes lie back to back from offset 1: a header, then a NUL-terminated operand for sets and
  // literals. A damaged program decodes into steps the matcher refuses when it meets them.
  for (int32_t node = 1; node + REGEXP_NODE_HEADER <= size;) {
    Step& step = m_steps[static_cast<size_t>(node)];
    uint8_t op = Op(node);
    step.op = IsKnownOpcode(op) ? op : OP_INVALID;
    int32_t next = Next(node);
    // 0 keeps its meaning of no next node; a target whose header would not fit in the program
    // becomes -1.
    step.next = next == 0 ? 0 : (next < 1 || next + REGEXP_NODE_HEADER > size) ? -1 : next;
    int32_t operandEnd = Operand(node);
    if (op == OP_IN_SET || op == OP_NOT_IN_SET || op == OP_LITERAL) {
      const char* text = OperandText(node);
      size_t room = static_cast<size_t>(size - Operand(node));
      size_t length = strnlen(text, room);
      // No NUL before the end of the program, or no room for an operand at all. Where the next
      // node begins is then unknown, so decoding stops and the remaining offsets stay invalid.
      if (length == room) {
        step.op = OP_INVALID;
        break;
      }
      if (op == OP_LITERAL) {
        step.aux = static_cast<uint16_t>(length);
      } else {
        ByteSet set{};
        for (size_t i = 0; i < length; ++i) SetBit(set, static_cast<unsigned char>(text[i]));
        if (op == OP_NOT_IN_SET) {
          for (bool& taken : set) taken = !taken;
        }
        // Inverting the set has just switched NUL on. It must go off again, because the scanning
        // loops test no end pointer and stop only at a byte outside the set.
        set[0] = false;
        step.aux = static_cast<uint16_t>(m_sets.size());
        m_sets.push_back(set);
      }
      operandEnd += static_cast<int32_t>(length) + 1;
    }
    // The operand of OP_BRANCH, OP_STAR and OP_PLUS is itself a node, so it starts right after the
    // header and gets its own step on the next round.
    node = operandEnd;
  }
  // A separate pass, since Resolve follows links to nodes further on, which must already be
  // decoded.
  for (size_t node = 1; node < m_steps.size(); ++node) {
    Step& step = m_steps[node];
    if (step.op == OP_INVALID) continue;
    // For a branch, cont enters this alternative while next still names the following one; Try
    // needs both.
    if (step.op == OP_BRANCH) {
      step.cont = node + REGEXP_NODE_HEADER < m_steps.size()
                      ? Resolve(static_cast<int32_t>(node) + REGEXP_NODE_HEADER)
                      : -1;
    } else {
      step.cont = Resolve(step.next);
    }
  }
  for (Step& step : m_steps) {
    if ((step.op == OP_STAR || step.op == OP_PLUS) && step.cont > 0) {
      // cont has already passed the empty nodes, so a literal found here really is what must come
      // right after the run.
      const Step& following = m_steps[static_cast<size_t>(step.cont)];
      if (following.op == OP_LITERAL && following.aux > 0) {
        step.follow = *OperandText(step.cont);
        // The loop runs over references, so the node's offset is recovered from the step's
        // position in the vector.
        size_t operand = static_cast<size_t>(&step - m_steps.data()) + REGEXP_NODE_HEADER;
        // With no room for an operand the step stands in for it; being a repeat node, it matches
        // neither case below and the flag stays false.
        const Step& repeated = operand < m_steps.size() ? m_steps[operand] : step;
        if (repeated.op == OP_IN_SET || repeated.op == OP_NOT_IN_SET) {
          // For "[a-z]+:" the colon is outside the set, so only the full run can precede it. For
          // "[a-z]+b" a shorter run may end before a b, and the flag stays false.
          step.bFollowOutside = !HasBit(m_sets[repeated.aux], step.follow);
        } else if (repeated.op == OP_LITERAL && repeated.aux > 0) {
          step.bFollowOutside = *OperandText(static_cast<int32_t>(operand)) != step.follow;
        }
        // Only a literal of one character is fully checked by looking at follow; a longer one
        // still has to be compared by its own step.
        step.bFuseFollow = step.bFollowOutside && following.aux == 1;
      }
    }
    if (step.op == OP_STAR || step.op == OP_PLUS) step.bTailFree = LeadsToEnd(step.cont);
  }

  // A program too short to hold node 1 gets entry 1, which Try reports as outside the program.
  m_lEntry = m_steps.size() > 1 ? Resolve(1) : 1;
  m_bRecordsGroups = false;
  for (const Step& step : m_steps) {
    if (IsOpen(step.op) || IsClose(step.op)) m_bRecordsGroups = true;
  }

  m_lQuickRun = 0;
  m_nQuickOpens = 0;
  m_quickTaken = ByteSet{};
  int32_t scan = m_lEntry;
  size_t opens = 0;
  // Passes the leading group openings. The count also bounds the walk if a damaged program links
  // openings in a circle.
  while (scan > 0 && opens < m_steps.size() && IsOpen(m_steps[static_cast<size_t>(scan)].op)) {
    scan = m_steps[static_cast<size_t>(scan)].cont;
    ++opens;
  }
  if (scan <= 0) return;
  const Step& lead = m_steps[static_cast<size_t>(scan)];
  // Without bFollowOutside a shorter count might still succeed, so a look at the byte after the
  // whole run could not prove the attempt a failure.
  if ((lead.op != OP_STAR && lead.op != OP_PLUS) || !lead.bFollowOutside) return;
  const size_t operand = static_cast<size_t>(scan) + REGEXP_NODE_HEADER;
  if (operand >= m_steps.size()) return;
  const Step& repeated = m_steps[operand];
  if (repeated.op == OP_IN_SET || repeated.op == OP_NOT_IN_SET) {
    m_quickTaken = m_sets[repeated.aux];
  } else if (repeated.op == OP_LITERAL && repeated.aux > 0) {
    SetBit(m_quickTaken, static_cast<unsigned char>(*OperandText(static_cast<int32_t>(operand))));
  } else {
    return;
  }
  m_lQuickRun = scan;
  m_nQuickOpens = opens;
  FindAddressShape();
}

// Follows the cont links node by node and gives up at the first that does not fit the shape. The
// shape keeps pointers into m_sets, so it may be built only once the sets are complete and holds
// until they are rebuilt.
void RegexpProgram::FindAddressShape() {
  m_bAddressShape = false;
  const int32_t size = static_cast<int32_t>(m_steps.size());
  // Gives null for 0, -1 and offsets past the end, so the checks below can follow a link first and
  // test it afterwards.
  auto at = [&](int32_t node) -> const Step* {
    return node > 0 && node < size ? &m_steps[static_cast<size_t>(node)] : nullptr;
  };
  auto taken = [&](int32_t run) -> const ByteSet* {
    const Step* repeated = at(run + REGEXP_NODE_HEADER);
    if (repeated == nullptr || (repeated->op != OP_IN_SET && repeated->op != OP_NOT_IN_SET)) {
      return nullptr;
    }
    return &m_sets[repeated->aux];
  };
  // The fused literal's node, then what follows it.
  auto pastFused = [&](const Step* run) -> int32_t {
    const Step* literal = at(run->cont);
    return literal != nullptr ? literal->cont : -1;
  };
  if (m_lQuickRun == 0 || m_nQuickOpens != 1) return;
  const Step* lead = at(m_lQuickRun);
  const Step* open = at(m_lEntry);
  if (lead->op != OP_PLUS || !lead->bFuseFollow || taken(m_lQuickRun) == nullptr) return;
  const Step* close = at(pastFused(lead));
  // The closing must carry the number of its opening: 21 pairs with 31.
  if (close == nullptr || close->op != OP_CLOSE + (open->op - OP_OPEN)) return;
  const Step* outer = at(close->cont);
  if (outer == nullptr || !IsOpen(outer->op)) return;
  const int32_t loopOpen = outer->cont;
  const Step* inner = at(loopOpen);
  if (inner == nullptr || !IsOpen(inner->op)) return;
  const int32_t loopRun = inner->cont;
  const Step* part = at(loopRun);
  if (part == nullptr || part->op != OP_PLUS || !part->bFuseFollow || taken(loopRun) == nullptr) {
    return;
  }
  const Step* innerClose = at(pastFused(part));
  if (innerClose == nullptr || innerClose->op != OP_CLOSE + (inner->op - OP_OPEN)) return;
  const int32_t again = innerClose->cont;
  const Step* loop = at(again);
  // The first alternative must lead back to the part's opening. Being tried first, it makes the
  // loop prefer another part over leaving, which is the greedy order the direct walk imitates.
  if (loop == nullptr || loop->op != OP_BRANCH || loop->cont != loopOpen) return;
  const Step* leave = at(loop->next);
  if (leave == nullptr || leave->op != OP_BRANCH) return;
  const Step* afterLeave = at(leave->next);
  // A third alternative would be another way out of the loop that the direct walk does not try.
  if (afterLeave != nullptr && afterLeave->op == OP_BRANCH) return;
  const Step* outerClose = at(leave->cont);
  if (outerClose == nullptr || outerClose->op != OP_CLOSE + (outer->op - OP_OPEN)) return;
  const Step* last = at(outerClose->cont);
  if (last == nullptr || !IsOpen(last->op)) return;
  const int32_t lastRun = last->cont;
  const Step* tail = at(lastRun);
  // bTailFree means that nothing after the tail can fail, so its whole run is the right one and
  // needs no shorter counts.
  if (tail == nullptr || tail->op != OP_PLUS || !tail->bTailFree || tail->follow != 0 ||
      taken(lastRun) == nullptr) {
    return;
  }
  const Step* lastClose = at(tail->cont);
  if (lastClose == nullptr || lastClose->op != OP_CLOSE + (last->op - OP_OPEN)) return;
  const Step* end = at(lastClose->cont);
  if (end == nullptr || end->op != OP_END) return;
  const uint8_t groups[4] = {static_cast<uint8_t>(open->op - OP_OPEN),
                             static_cast<uint8_t>(outer->op - OP_OPEN),
                             static_cast<uint8_t>(inner->op - OP_OPEN),
                             static_cast<uint8_t>(last->op - OP_OPEN)};
  // The direct walk writes each group once. If two of the groups shared a number, one result would
  // overwrite the other, so the four must differ.
  for (int i = 0; i < 4; ++i) {
    for (int j = i + 1; j < 4; ++j) {
      if (groups[i] == groups[j]) return;
    }
  }
  m_addressShape.lead = groups[0];
  m_addressShape.outer = groups[1];
  m_addressShape.inner = groups[2];
  m_addressShape.last = groups[3];
  m_addressShape.part = taken(loopRun);
  m_addressShape.partEnd = part->follow;
  m_addressShape.tail = taken(lastRun);
  m_bAddressShape = true;
}

// Expects that the search has already found a run of leadRun bytes at start followed by the lead's
// closing character. It keeps no choice points and charges no work, so it returns a match or a
// failure and never TRY_ABORT.
RegexpProgram::TryResult RegexpProgram::TryAddressShape(const char* start, int32_t leadRun) {
  const AddressShape& shape = m_addressShape;
  apGroupStart.fill(nullptr);
  apGroupEnd.fill(nullptr);
  m_bGroupsSet = true;
  // With [a-z] for the three sets, "=" and "." as the closing characters, "ab=c.d.e" gives "ab="
  // for the lead, "c.d." for the loop, "d." for the last part and "e" for the tail.
  const char* const outerStart = start + leadRun + 1;
  // The loop takes as many parts as it can; each part is a whole run ended by partEnd.
  const char* partStart = nullptr;     // the last part taken
  const char* p = outerStart;          // where the next part would begin
  const char* fallbackPart = nullptr;  // the latest part after which the tail can begin...
  const char* fallbackEnd = nullptr;   // ...and where that tail begins
  for (;;) {
    const char* end = p;
    while (HasBit(*shape.part, *end)) ++end;
    // An empty run, or one not ended by partEnd, is no part; p then stays just after the last
    // complete one.
    if (end == p || *end != shape.partEnd) break;
    // Remembers the state before this part is taken, in case it must be given back. The first part
    // is never a candidate, because the loop needs at least one.
    if (partStart != nullptr && HasBit(*shape.tail, *p)) {
      fallbackPart = partStart;
      fallbackEnd = p;
    }
    partStart = p;
    p = end + 1;
  }
  if (partStart == nullptr) return TRY_FAIL;
  // The tail after all the parts; failing that, the loop gives parts back one at a time, and the
  // latest part after which the tail can begin wins.
  const char* partEnd = p;
  // For "ab=c.d." p stands at the end of the text, where no tail can begin. The part "d." is given
  // back, leaving "c." as the loop and "d" as the tail, so the match is "ab=c.d".
  if (!HasBit(*shape.tail, *p)) {
    if (fallbackPart == nullptr) return TRY_FAIL;
    partStart = fallbackPart;
    partEnd = fallbackEnd;
  }
  const char* tailEnd = partEnd;
  while (HasBit(*shape.tail, *tailEnd)) ++tailEnd;
  apGroupStart[0] = start;
  apGroupEnd[0] = tailEnd;
  apGroupStart[shape.lead] = start;
  apGroupEnd[shape.lead] = outerStart;
  apGroupStart[shape.outer] = outerStart;
  apGroupEnd[shape.outer] = partEnd;
  apGroupStart[shape.inner] = partStart;
  apGroupEnd[shape.inner] = partEnd;
  apGroupStart[shape.last] = partEnd;
  apGroupEnd[shape.last] = tailEnd;
  return TRY_MATCH;
}

// Only group openings and closings may lie on the way, as they cannot fail. The hop limit ends the
// walk when a damaged program links them in a circle.
bool RegexpProgram::LeadsToEnd(int32_t node) const {
  int32_t scan = node;
  for (size_t hops = 0; scan > 0 && hops < m_steps.size(); ++hops) {
    const Step& step = m_steps[static_cast<size_t>(scan)];
    if (step.op == OP_END) return true;
    if (!IsOpen(step.op) && !IsClose(step.op)) return false;
    scan = step.cont;
  }
  return false;
}

// Uses only op and next, never cont, so Prepare can call it while the cont fields are still being
// filled.
int32_t RegexpProgram::Resolve(int32_t node) const {
  int32_t scan = node;
  for (size_t hops = 0; scan > 0 && hops < m_steps.size(); ++hops) {
    const Step& step = m_steps[static_cast<size_t>(scan)];
    if (step.op == OP_EMPTY || step.op == OP_BACK) {
      scan = step.next;
    } else if (step.op == OP_BRANCH && step.next > 0 &&
               m_steps[static_cast<size_t>(step.next)].op != OP_BRANCH &&
               static_cast<size_t>(scan) + REGEXP_NODE_HEADER < m_steps.size()) {
      // A single alternative: straight into its operand.
      scan = Operand(scan);
    } else {
      return scan;
    }
  }
  // A loop of such nodes can only come from a damaged program: it leads nowhere.
  return scan > 0 ? -1 : scan;
}

// Needs a prepared, well-formed program: it reads raw nodes without range checks and takes the
// first set from m_sets. What it finds only lets the search skip work; a matching attempt still
// goes through Try.
void RegexpProgram::Analyse(bool bSpStart) {
  chFirst = 0;
  bAnchored = false;
  lRequired = 0;
  nRequiredLength = 0;
  m_mandatory.clear();
  m_lLeadRun = 0;
  m_bFirstSet = false;
  m_firstSet = ByteSet{};

  const int32_t size = static_cast<int32_t>(nodes.size());
  int32_t first = 1;  // the first top-level OP_BRANCH
  // Only when a single alternative makes up the whole pattern. For "abc|x" the node after the
  // first branch is another branch, and neither a first character nor an anchor would hold for
  // both.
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
        // The comparison lets a later literal win a tie: of "ab" and "cd", "cd" is kept.
        if (length >= nRequiredLength) {
          lRequired = Operand(scan);
          nRequiredLength = length;
        }
      }
    }
  }

  // Group openings and single-alternative branches neither consume nor choose, so the node
  // behind them is the first thing every attempt matches.
  int32_t lead = first;
  for (;;) {
    uint8_t op = Op(lead);
    if (op == OP_BRANCH && Next(lead) != 0 && Op(Next(lead)) != OP_BRANCH) {
      lead = Operand(lead);
    } else if (op > OP_OPEN && op < OP_OPEN + REGEXP_GROUPS) {
      lead = Next(lead);
    } else {
      break;
    }
  }
  uint8_t leadOp = Op(lead);
  if (leadOp == OP_STAR || leadOp == OP_PLUS) m_lLeadRun = lead;
  // OP_PLUS takes at least one repetition, so a match must begin with its operand. OP_STAR may
  // take none and whatever follows could come first, so it reaches the default case and leaves the
  // first set unused.
  int32_t consumer = leadOp == OP_PLUS ? Operand(lead) : lead;
  switch (Op(consumer)) {
    case OP_LITERAL:
      m_bFirstSet = true;
      SetBit(m_firstSet, static_cast<unsigned char>(*OperandText(consumer)));
      break;
    case OP_ANY:
      m_bFirstSet = true;
      m_firstSet.fill(true);
      break;
    case OP_IN_SET:
    case OP_NOT_IN_SET:
      m_bFirstSet = true;
      m_firstSet = m_sets[m_steps[static_cast<size_t>(consumer)].aux];
      break;
    default:
      break;
  }
  m_firstSet[0] = false;  // no match begins at the end of the text

  // Literals on the path every match takes: through single-alternative branches (groups) into
  // their operands, over alternations and loops to the node where their alternatives meet.
  int32_t scan = first;
  for (int steps = 0; scan != 0 && steps < size; ++steps) {
    uint8_t op = Op(scan);
    if (op == OP_END || op == OP_BACK) break;
    // A literal under OP_STAR or OP_PLUS is not collected, since the walk goes on by Next and does
    // not enter the operand of a repeat.
    if (op == OP_LITERAL) m_mandatory.push_back(Operand(scan));
    if (op == OP_BRANCH) {
      int32_t next = Next(scan);
      if (next == 0) break;
      // A branch not followed by another is the only way through, so its contents are mandatory
      // too. With "(a|b)c" the walk passes both alternatives and collects only "c".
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

// Counts as far as the node can repeat from pos and leaves the choice of a shorter count to the
// caller. -1 means that the node cannot repeat; the error code is set by Try, not here.
int32_t RegexpProgram::Repeat(int32_t node, const char* pos) const {
  const char* p = pos;
  const Step& step = m_steps[static_cast<size_t>(node)];
  switch (step.op) {
    case OP_ANY:
      return static_cast<int32_t>(m_pTextEnd - pos);
    case OP_LITERAL: {
      if (step.aux == 0) return -1;
      // Only the first character of the literal is repeated.
      char c = *OperandText(node);
      while (p < m_pTextEnd && *p == c) ++p;
      break;
    }
    case OP_IN_SET:
    case OP_NOT_IN_SET: {
      const ByteSet& set = m_sets[step.aux];
      while (HasBit(set, *p)) ++p;
      break;
    }
    default:
      return -1;
  }
  return static_cast<int32_t>(p - pos);
}

// run[count] is the byte just after count repetitions. For "abab" with follow "b" and lMin 1,
// count 4 gives 3; asking again from 2 gives 1, and from 0 gives -1. Reading the terminator is
// harmless, as follow is not 0 at that point.
int32_t RegexpProgram::ViableCount(const char* run, int32_t count, int32_t lMin, char follow) {
  if (follow == 0) return count >= lMin ? count : -1;
  for (; count >= lMin; --count) {
    if (run[count] == follow) return count;
  }
  return -1;
}

// Runs one step per round. A step that succeeds moves on to next; one that fails drops to the end
// of the loop, which restores the latest choice point or reports TRY_FAIL. TRY_ABORT means an
// error or a limit and must end the whole search.
RegexpProgram::TryResult RegexpProgram::Try(const char* start, int32_t knownRun) {
  // A program that records groups clears them for every attempt, and its records need not say
  // that they set something.
  if (knownRun >= 0 && m_bAddressShape && m_bShortText) return TryAddressShape(start, knownRun);
  if (m_bGroupsSet || m_bRecordsGroups) {
    apGroupStart.fill(nullptr);
    apGroupEnd.fill(nullptr);
  }
  m_bGroupsSet = m_bRecordsGroups;
  // clear keeps the allocated memory, so the next attempt can reuse it.
  m_choices.clear();
  m_undo.clear();
  const int32_t size = static_cast<int32_t>(m_steps.size());
  const Step* const steps = m_steps.data();
  const ByteSet* const sets = m_sets.data();
  const char* const textStart = m_pText;
  const char* const textEnd = m_pTextEnd;
  const char* pos = start;
  int32_t scan = m_lEntry;
  // The work left, kept here during the attempt and handed back when it ends.
  size_t work = m_nWorkLeft;
  // The leftover work must go back to the member, because the budget is shared by the attempts of
  // one search.
  auto abort = [&]() {
    m_nWorkLeft = work;
    return TRY_ABORT;
  };
  auto spend = [&](size_t cost) {
    if (cost > work) {
      work = 0;
      bLimitReached = true;
      return false;
    }
    work -= cost;
    return true;
  };
  for (;;) {
    if (!spend(1)) return abort();
    // 0 is refused here as well: a sequence that runs out before reaching OP_END is a broken
    // program, not a match.
    if (scan <= 0 || scan >= size) {
      SetError(ERR_BAD_POINTERS);
      return abort();
    }
    const Step& step = steps[scan];
    int32_t next = step.cont;
    bool bFailed = false;
    switch (step.op) {
      case OP_END:
        apGroupStart[0] = start;
        apGroupEnd[0] = pos;
        m_bGroupsSet = true;
        m_nWorkLeft = work;
        return TRY_MATCH;
      case OP_BOL:
        bFailed = pos != textStart;
        break;
      case OP_EOL:
        bFailed = pos != textEnd;
        break;
      case OP_ANY:
        // Takes any byte before the end, line breaks included.
        bFailed = pos == textEnd;
        if (!bFailed) ++pos;
        break;
      case OP_IN_SET:
      case OP_NOT_IN_SET:
        // The set never takes the NUL at the end of the text.
        bFailed = !HasBit(sets[step.aux], *pos);
        if (!bFailed) ++pos;
        break;
      case OP_LITERAL:
        if (!spend(static_cast<size_t>(step.aux))) return abort();
        // The length test comes first so that the comparison cannot read past the end of the text.
        bFailed = textEnd - pos < step.aux || std::memcmp(pos, OperandText(scan), step.aux) != 0;
        if (!bFailed) pos += step.aux;
        break;
      case OP_EMPTY:
      case OP_BACK:
        break;
      case OP_WORD_START:
        // pos[-1] is read only when pos is not the start of the text.
        bFailed = !IsWordChar(*pos) || (pos != textStart && IsWordChar(pos[-1]));
        break;
      case OP_WORD_END:
        bFailed = IsWordChar(*pos);
        break;
      case OP_BRANCH:
        // The last alternative leaves no choice point, so when it fails the walk falls back to an
        // older choice.
        if (step.next > 0 && steps[step.next].op == OP_BRANCH) {
          if (m_choices.size() >= REGEXP_MAX_CHOICES) {
            bLimitReached = true;
            return abort();
          }
          // Stores the present size of the undo list: records added later belong to this
          // alternative and are rolled back before the next one starts.
          m_choices.emplace_back(Choice{step.next, 0, pos, static_cast<uint32_t>(m_undo.size())});
        }
        break;
      case OP_STAR:
      case OP_PLUS: {
        const int32_t lMin = step.op == OP_PLUS ? 1 : 0;
        int32_t run = -1;
        // The count made by the search is valid only for this node at the attempt's start;
        // elsewhere the run is counted afresh.
        if (knownRun >= 0 && scan == m_lQuickRun && pos == start) {
          run = knownRun;
        } else if (Operand(scan) < size) {
          // Sets are scanned in place, with the same result as Repeat; other operands go through
          // the call.
          const Step& repeated = steps[Operand(scan)];
          if (repeated.op == OP_IN_SET || repeated.op == OP_NOT_IN_SET) {
            const ByteSet& taken = sets[repeated.aux];
            const char* end = pos;
            while (HasBit(taken, *end)) ++end;
            run = static_cast<int32_t>(end - pos);
          } else {
            run = Repeat(Operand(scan), pos);
          }
        }
        if (run < 0) {
          SetError(ERR_BAD_REPEAT);
          return abort();
        }
        // The run's bytes were scanned once, and the counts tried on it may scan them once more.
        if (!spend(2 * static_cast<size_t>(run))) return abort();
        // For "[a-z]+:" on "abc:" the run is 3 and pos[3] is the colon, so the step takes the run
        // at once and leaves no choice point. On "abc;" it fails without trying 2 or 1.
        if (step.bFollowOutside) {
          // Only the whole run can be followed by the literal after it.
          if (run < lMin || pos[run] != step.follow) {
            bFailed = true;
            break;
          }
          pos += run;
          if (step.bFuseFollow) {
            // The one-character literal after the run, already seen: its visit and its byte.
            if (!spend(2)) return abort();
            ++pos;
            // Goes on behind the literal, which must not be matched a second time.
            next = next > 0 && next < size ? steps[next].cont : -1;
          }
          break;
        }
        // Only counts after which the following literal's first character comes can succeed.
        const int32_t count = ViableCount(pos, run, lMin, step.follow);
        if (count < 0) {
          bFailed = true;
          break;
        }
        if (!step.bTailFree) {
          // The next usable count is worked out now, so a choice point is stored only if there is
          // something to come back to. It keeps the start of the run, from which later counts are
          // measured.
          const int32_t lower = ViableCount(pos, count - 1, lMin, step.follow);
          if (lower >= 0) {
            if (m_choices.size() >= REGEXP_MAX_CHOICES) {
              bLimitReached = true;
              return abort();
            }
            m_choices.emplace_back(Choice{scan, lower, pos, static_cast<uint32_t>(m_undo.size())});
          }
        }
        pos += count;
        break;
      }
      default: {
        // A row of group openings and closings is recorded in one go; each still counts as a
        // visit.
        const Step* record = &step;
        for (;;) {
          if (IsOpen(record->op)) {
            Record(&apGroupStart[record->op - OP_OPEN], pos);
          } else if (IsClose(record->op)) {
            Record(&apGroupEnd[record->op - OP_CLOSE], pos);
            if (m_undo.size() >= REGEXP_MAX_UNDO) {
              bLimitReached = true;
              return abort();
            }
          } else {
            SetError(ERR_BAD_OPCODE);
            return abort();
          }
          next = record->cont;
          // A bad link only ends the row here; the range test at the top of the main loop reports
          // it.
          if (next <= 0 || next >= size) break;
          const uint8_t op = steps[next].op;
          if (!IsOpen(op) && !IsClose(op)) break;
          if (!spend(1)) return abort();
          record = &steps[next];
        }
        break;
      }
    }
    if (!bFailed) {
      scan = next;
      continue;
    }

    // Back to the latest choice point.
    if (m_choices.empty()) {
      m_nWorkLeft = work;
      return TRY_FAIL;
    }
    Choice& choice = m_choices.back();
    // Undoing from the newest record backward matters: a slot written several times since the
    // choice ends up with its oldest value.
    while (m_undo.size() > choice.undo) {
      *m_undo.back().slot = m_undo.back().old;
      m_undo.pop_back();
    }
    const Step& chosen = steps[choice.node];
    if (chosen.op == OP_BRANCH) {
      // choice refers to the last element of m_choices, so its fields must be read before pop_back
      // removes it.
      pos = choice.pos;
      if (chosen.next > 0 && steps[chosen.next].op == OP_BRANCH) {
        choice.node = chosen.next;
      } else {
        m_choices.pop_back();
      }
      scan = chosen.cont;
    } else {
      // A counted run: resume with the next smaller count that can succeed.
      const int32_t lMin = chosen.op == OP_PLUS ? 1 : 0;
      // Resumes after the stored count, then looks for a smaller one. When none is left the choice
      // point goes, so a further failure reaches the older ones.
      pos = choice.pos + choice.count;
      scan = chosen.cont;
      int32_t lower = ViableCount(choice.pos, choice.count - 1, lMin, chosen.follow);
      if (lower >= 0) {
        choice.count = lower;
      } else {
        m_choices.pop_back();
      }
    }
  }
}

// Wraps the search so that a failed one, whether by mismatch, error or limit, leaves no group
// pointers from an abandoned attempt or an earlier match.
bool RegexpProgram::Search(const char* text) {
  bool bMatched = SearchText(text);
  if (!bMatched && m_bGroupsSet) {
    apGroupStart.fill(nullptr);
    apGroupEnd.fill(nullptr);
    m_bGroupsSet = false;
  }
  // A long subject may have grown the backtracking state; a kept pattern need not hold on to it.
  if (m_choices.capacity() > 4096) std::vector<Choice>().swap(m_choices);
  // Swapping with an empty vector releases the memory, which clear would keep.
  if (m_undo.capacity() > 4096) std::vector<Undo>().swap(m_undo);
  return bMatched;
}

// Rejects whole texts by their missing literals first, then skips start positions that cannot
// match, and calls Try only for the rest. The earliest start that matches wins, which makes the
// match leftmost.
bool RegexpProgram::SearchText(const char* text) {
  bLimitReached = false;
  if (text == nullptr) {
    SetError(ERR_NULL_TEXT);
    return false;
  }
  // Differing sizes mean that the steps were not decoded from the present nodes, so Prepare has
  // not run for them.
  if (nodes.empty() || nodes[0] != REGEXP_MAGIC || m_steps.size() != nodes.size()) {
    SetError(ERR_NO_MAGIC);
    return false;
  }
  const size_t length = std::strlen(text);
  m_pText = text;
  m_pTextEnd = text + length;
  // Set once per search, not per attempt: a text of 100 bytes gets 1048576 + 25600 = 1074176 units
  // for its start positions together.
  m_nWorkLeft = REGEXP_MAX_WORK_BASE + REGEXP_MAX_WORK_PER_BYTE * length;
  m_bShortText = length <= REGEXP_SHAPE_MAX_TEXT && bUseShapes;
  // Groups of an earlier search may still be set.
  m_bGroupsSet = true;

  // Texts without a literal that every match contains are refused whole.
  if (lRequired != 0) {
    const char* required = reinterpret_cast<const char*>(nodes.data()) + lRequired;
    if (std::strstr(text, required) == nullptr) return false;
  }
  for (int32_t literal : m_mandatory) {
    // Operands are NUL-terminated in the program, so they serve directly as C strings.
    const char* must = reinterpret_cast<const char*>(nodes.data()) + literal;
    if (must[1] == '\0' ? std::memchr(text, must[0], length) == nullptr
                        : std::strstr(text, must) == nullptr) {
      return false;
    }
  }

  // An anchored pattern can match only at the start of the text, so one attempt decides.
  if (bAnchored) return Try(text) == TRY_MATCH;
  // The end of the text is a start position too, because a pattern that can match nothing may
  // match there.
  for (const char* start = text; start <= m_pTextEnd; ++start) {
    if (chFirst != 0) {
      start = static_cast<const char*>(
          std::memchr(start, chFirst, static_cast<size_t>(m_pTextEnd - start)));
      // No later position holds the character either, so the search is over.
      if (start == nullptr) return false;
    } else if (m_bFirstSet) {
      while (start < m_pTextEnd && !HasBit(m_firstSet, *start)) ++start;
      if (start == m_pTextEnd) return false;
    }
    int32_t quickRun = -1;
    if (m_lQuickRun != 0) {
      // The attempt would record its group openings, count the run and fail at once when the
      // run is not followed by the character after it: charge its work and go on.
      const Step& quick = m_steps[static_cast<size_t>(m_lQuickRun)];
      const char* end = start;
      while (HasBit(m_quickTaken, *end)) ++end;
      const auto run = static_cast<size_t>(end - start);
      // The end of the text also counts as a failure here: *end is then NUL, which differs from
      // follow.
      if (run < (quick.op == OP_PLUS ? 1u : 0u) || *end != quick.follow) {
        // Charges what Try would: a visit for each opening, one for the run, and twice its bytes.
        // One opening and a run of 5 cost 2 + 10 = 12 units, so the limit cuts at the same point
        // either way.
        if (!Spend(m_nQuickOpens + 1) || !Spend(2 * run)) {
          bLimitReached = true;
          return false;
        }
        // The loop adds one more after this. With "[a-z]+=" on "abc def=", the run at 0 is 3 long
        // and a space follows, so the next start is 4, the "d".
        if (m_lLeadRun == m_lQuickRun) {
          start += run;
        } else if (m_lLeadRun != 0) {
          int32_t lead = Repeat(Operand(m_lLeadRun), start);
          if (lead > 0) start += lead;
        }
        continue;
      }
      quickRun = static_cast<int32_t>(run);
    }
    switch (Try(start, quickRun)) {
      case TRY_MATCH:
        return true;
      case TRY_ABORT:
        // A limit or an error ends the search here; later start positions are not tried.
        return false;
      case TRY_FAIL:
        if (m_lLeadRun != 0) {
          // The run is counted again from this start, and the loop's own increment then steps past
          // the byte that ended it. An empty run or -1 moves the start by just one.
          int32_t run = Repeat(Operand(m_lLeadRun), start);
          if (run > 0) start += run;
        }
        break;
    }
  }
  return false;
}

}  // namespace qab
