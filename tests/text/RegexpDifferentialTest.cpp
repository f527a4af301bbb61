// The engine against a deliberately simple reference matcher on random patterns and subjects: a
// backtracking matcher over a syntax tree, leftmost first and greedy, with group positions saved
// on entry and restored when the rest of the match fails.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "text/Regexp.h"

namespace qab {
namespace {

// One node of the syntax tree; kind decides which other fields are read. GROUP, STAR, PLUS and OPT
// have exactly one kid, ALT has one or more, and a SEQ without kids stands for the empty string.
// kind has no default, so whoever makes a node must set it.
struct Node {
  enum Kind { CHAR, ANY, SET, BOL, EOL, GROUP, ALT, SEQ, STAR, PLUS, OPT } kind;
  char c = 0;
  std::string members;  // SET
  bool negated = false;
  int group = 0;  // GROUP
  std::vector<std::unique_ptr<Node>> kids;
};

using Groups = std::array<std::pair<int, int>, 10>;

// Written with continuations: a node matches its own part and then calls k, which matches
// everything that follows it. When k returns false the node tries its next way, so backtracking is
// just returning from a call.
class Reference {
 public:
  explicit Reference(const std::string& subject) : m_s(subject) {}

  // The leftmost match of root: true with the groups set, false without a match.
  bool Search(const Node& root, Groups& groups) {
    // The end of the subject is a start position too, so that "$" or an empty pattern can match
    // there: "ab" is tried at 0, 1 and 2.
    for (int start = 0; start <= static_cast<int>(m_s.size()); ++start) {
      // A start of -1 and a length of -1 mean that the group took no part, which is also what the
      // engine reports.
      m_groups.fill({-1, -1});
      int end = -1;
      // The outermost continuation accepts any end, so the first path that gets through the tree
      // wins, even if another would be longer.
      if (Match(root, start, [&](int pos) {
            end = pos;
            return true;
          })) {
        groups = m_groups;
        // The second number is a length, not an end: a match from 1 up to 3 is stored as {1, 2}.
        groups[0] = {start, end - start};
        return true;
      }
    }
    return false;
  }

 private:
  using Cont = std::function<bool(int)>;

  bool Match(const Node& n, int pos, const Cont& k) {
    const int size = static_cast<int>(m_s.size());
    switch (n.kind) {
      case Node::CHAR:
        return pos < size && m_s[pos] == n.c && k(pos + 1);
      case Node::ANY:
        return pos < size && k(pos + 1);
      case Node::SET:
        // The bounds test comes first, so a negated set cannot match at the end of the subject.
        return pos < size && (n.members.find(m_s[pos]) != std::string::npos) != n.negated &&
               k(pos + 1);
      case Node::BOL:
        return pos == 0 && k(pos);
      case Node::EOL:
        return pos == size && k(pos);
      case Node::GROUP: {
        // The span is written once the body has matched and before the rest is tried, so a later
        // repetition overwrites an earlier one: "(a)+" on "aa" stores {0, 1}, then {1, 1}. If the
        // rest fails, the older value goes back before the body looks for another way.
        auto saved = m_groups[n.group];
        if (Match(*n.kids[0], pos, [&](int end) {
              auto inner = m_groups[n.group];
              m_groups[n.group] = {pos, end - pos};
              if (k(end)) return true;
              m_groups[n.group] = inner;
              return false;
            })) {
          return true;
        }
        m_groups[n.group] = saved;
        return false;
      }
      case Node::ALT:
        // Order decides, not length: "a|ab" on "ab" ends after the "a" unless what follows fails
        // there.
        for (const auto& kid : n.kids) {
          if (Match(*kid, pos, k)) return true;
        }
        return false;
      case Node::SEQ:
        return MatchSeq(n, 0, pos, k);
      case Node::STAR:
        // Another repetition is tried before the rest, which makes it greedy. For "a*ab" on "aab"
        // the star takes both a's, the rest fails at 2, and the star falls back to 1, where "ab"
        // matches. The kid must consume a character each time, or this would recurse at the same
        // position without end.
        return Match(*n.kids[0], pos, [&](int next) { return Match(n, next, k); }) || k(pos);
      case Node::PLUS:
        // k is called only from inside the kid's continuation, so at least one repetition has
        // matched by then.
        return Match(*n.kids[0], pos, [&](int next) { return Match(n, next, k) || k(next); });
      case Node::OPT:
        return Match(*n.kids[0], pos, k) || k(pos);
    }
    return false;
  }

  // Matches the kids from i on. The continuation of each kid is the remainder of the sequence, so
  // a failure further right returns into the kids before it and makes them try other ways.
  bool MatchSeq(const Node& n, size_t i, int pos, const Cont& k) {
    if (i == n.kids.size()) return k(pos);
    return Match(*n.kids[i], pos, [&](int next) { return MatchSeq(n, i + 1, next, k); });
  }

  // A reference, so the subject must outlive the matcher.
  const std::string& m_s;
  Groups m_groups;
};

// Random patterns of the shared syntax over the letters a, b and c. "*" and "+" go only on atoms
// that cannot match the empty string, as the engine refuses the others.
class Generator {
 public:
  explicit Generator(uint32_t seed) : m_rng(seed) {}

  // Builds the tree and appends its spelling to text in step, so both describe the same pattern.
  // The caller passes an empty string, and group numbers start again from 1.
  std::unique_ptr<Node> Pattern(std::string& text) {
    m_groups = 0;
    return Alternation(text, 0);
  }

  std::string Subject() {
    std::string s;
    int length = Pick(9);
    for (int i = 0; i < length; ++i) s += "abc"[Pick(3)];
    return s;
  }

 private:
  // The standard fixes the output of mt19937 but not that of the distributions, so a plain
  // remainder gives the same patterns with every library. n must be positive.
  int Pick(int n) { return static_cast<int>(m_rng() % static_cast<uint32_t>(n)); }

  std::unique_ptr<Node> Alternation(std::string& text, int depth) {
    auto alt = std::make_unique<Node>();
    alt->kind = Node::ALT;
    int branches = Pick(6) == 0 ? 2 + Pick(2) : 1;
    for (int i = 0; i < branches; ++i) {
      if (i > 0) text += '|';
      alt->kids.push_back(Sequence(text, depth));
    }
    return alt;
  }

  std::unique_ptr<Node> Sequence(std::string& text, int depth) {
    auto seq = std::make_unique<Node>();
    seq->kind = Node::SEQ;
    // No pieces at all is a wanted case: it gives empty branches and "()".
    int pieces = Pick(4);
    for (int i = 0; i < pieces; ++i) seq->kids.push_back(Piece(text, depth));
    return seq;
  }

  std::unique_ptr<Node> Piece(std::string& text, int depth) {
    bool bWidth = true;
    auto atom = Atom(text, depth, bWidth);
    // An atom gets at most one operator, since the engine refuses nested ones such as "a**". An
    // atom that can be empty stays bare on 0 and 1 as well.
    int q = Pick(7);
    Node::Kind kind;
    if (q == 0 && bWidth) {
      kind = Node::STAR;
      text += '*';
    } else if (q == 1 && bWidth) {
      kind = Node::PLUS;
      text += '+';
    } else if (q == 2) {
      kind = Node::OPT;
      text += '?';
    } else {
      return atom;
    }
    auto piece = std::make_unique<Node>();
    piece->kind = kind;
    piece->kids.push_back(std::move(atom));
    return piece;
  }

  std::unique_ptr<Node> Atom(std::string& text, int depth, bool& bWidth) {
    auto atom = std::make_unique<Node>();
    // Only 10 and 11 make a group, so the smaller range rules groups out. The depth limit ends the
    // recursion, and the limit of nine keeps group numbers within the ten entries of Groups, where
    // 0 is the whole match.
    int k = Pick(depth < 3 && m_groups < 9 ? 12 : 10);
    if (k < 4) {
      atom->kind = Node::CHAR;
      atom->c = "abca"[k];
      text += atom->c;
    } else if (k == 4) {
      atom->kind = Node::ANY;
      text += '.';
    } else if (k < 7) {
      atom->kind = Node::SET;
      atom->negated = Pick(2) == 0;
      static const char* const kSets[] = {"a", "ab", "bc", "a-b", "a-c"};
      std::string set = kSets[Pick(5)];
      text += atom->negated ? "[^" : "[";
      text += set;
      text += ']';
      // The tree holds ranges spelled out, "a-c" as "abc", so the reference needs no range logic
      // of its own.
      if (set.size() == 3 && set[1] == '-') {
        for (char c = set[0]; c <= set[2]; ++c) atom->members += c;
      } else {
        atom->members = set;
      }
    } else if (k == 7) {
      atom->kind = Node::BOL;
      text += '^';
      bWidth = false;
    } else if (k == 8) {
      atom->kind = Node::EOL;
      text += '$';
      bWidth = false;
    } else if (k == 9) {
      atom->kind = Node::CHAR;
      atom->c = 'b';
      text += 'b';
    } else {
      atom->kind = Node::GROUP;
      // Numbered before the contents are built, so numbers follow the opening parentheses: in
      // "((a)b)" the outer group is 1 and the inner 2.
      atom->group = ++m_groups;
      text += '(';
      atom->kids.push_back(Alternation(text, depth + 1));
      text += ')';
      bWidth = HasWidth(*atom->kids[0]);
    }
    return atom;
  }

  // True if n cannot match the empty string. One kid with width is enough for a sequence, but an
  // alternation needs it in every branch: "(a|b?)" has none, so it never gets "*" or "+".
  static bool HasWidth(const Node& n) {
    switch (n.kind) {
      case Node::CHAR:
      case Node::ANY:
      case Node::SET:
        return true;
      case Node::BOL:
      case Node::EOL:
      case Node::STAR:
      case Node::OPT:
        return false;
      case Node::PLUS:
      case Node::GROUP:
        return HasWidth(*n.kids[0]);
      case Node::ALT:
        for (const auto& kid : n.kids) {
          if (!HasWidth(*kid)) return false;
        }
        return true;
      case Node::SEQ:
        for (const auto& kid : n.kids) {
          if (HasWidth(*kid)) return true;
        }
        return false;
    }
    return false;
  }

  std::mt19937 m_rng;
  // Groups opened so far in the current pattern.
  int m_groups = 0;
};

TEST(RegexpDifferentialTest, AgreesWithTheReferenceOnRandomPatterns) {
  Generator gen(20261222);
  int compared = 0;
  for (int round = 0; round < 15000; ++round) {
    std::string pattern;
    auto root = gen.Pattern(pattern);
    Regexp re(pattern.c_str());
    // The generator writes only valid syntax, so a refused pattern is a failure, not a round to
    // skip.
    ASSERT_TRUE(re.IsCompiled()) << pattern << ": " << re.GetErrorText();
    for (int i = 0; i < 12; ++i) {
      std::string subject = gen.Subject();
      Groups expected;
      Reference ref(subject);
      bool bExpected = ref.Search(*root, expected);
      ASSERT_EQ(bExpected, re.Match(subject.c_str()))
          << "pattern " << pattern << " subject \"" << subject << "\"";
      ++compared;
      // Search leaves expected unset without a match, so there are no groups to compare.
      if (!bExpected) continue;
      // Numbers beyond the groups of the pattern are compared too; both sides must give -1 for
      // them.
      for (int g = 0; g < 10; ++g) {
        ASSERT_EQ(expected[g].first, re.GroupStart(g))
            << "group " << g << " of " << pattern << " on \"" << subject << "\"";
        ASSERT_EQ(expected[g].second, re.GroupLength(g))
            << "group " << g << " of " << pattern << " on \"" << subject << "\"";
      }
    }
  }
  EXPECT_EQ(15000 * 12, compared);
}

}  // namespace
}  // namespace qab
