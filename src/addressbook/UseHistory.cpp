// Counting uses with a half-life, bounding the history, and its text form.
#include "addressbook/UseHistory.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "addressbook/Recipient.h"
#include "platform/CodePage.h"

namespace qab {
namespace {

constexpr const char* kFirstLine = "qaddbook-use 1";

bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsWhiteSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWhiteSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool Acceptable(const std::string& text, bool mayBeEmpty) {
  if (text.empty()) return mayBeEmpty;
  if (text.size() > USE_TEXT_LIMIT) return false;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

double HalfLives(int64_t t) { return static_cast<double>(t) / USE_HALF_LIFE_SECONDS; }

}  // namespace

std::string KeyOfRecipient(std::string_view recipient) {
  std::string_view key = recipient;
  if (!key.empty() && key.back() == '>') {
    const size_t open = key.rfind('<');
    if (open != std::string_view::npos) key = Trim(key.substr(open + 1, key.size() - open - 2));
  }
  key = Trim(key);
  std::string folded(key);
  for (char& c : folded) c = static_cast<char>(AnsiToLower(static_cast<unsigned char>(c)));
  return folded;
}

std::string RecipientKey(std::string_view text) { return KeyOfRecipient(RecipientOf(Trim(text))); }

bool UsedBefore(const UseRecord& a, const UseRecord& b) {
  if (a.weight != b.weight) return a.weight > b.weight;
  if (a.lastUse != b.lastUse) return a.lastUse > b.lastUse;
  return a.key < b.key;
}

double UseHistory::CountAt(const UseRecord& r, int64_t now) {
  return std::exp2(r.weight - HalfLives(now));
}

bool UseHistory::NoteUse(const std::string& key, const std::string& collectedText, int64_t now) {
  if (!Acceptable(key, false) || !Acceptable(collectedText, true)) return false;
  auto it = m_records.find(key);
  if (it == m_records.end()) {
    UseRecord r;
    r.key = key;
    r.weight = HalfLives(now);  // a count of 1 now
    r.lastUse = now;
    r.collectedText = collectedText;
    m_records.emplace(key, std::move(r));
  } else {
    UseRecord& r = it->second;
    // The count decayed to now, plus this use.
    const double count = CountAt(r, now) + 1;
    r.weight = std::log2(count) + HalfLives(now);
    r.lastUse = std::max(r.lastUse, now);
    if (r.collectedText.empty()) r.collectedText = collectedText;
  }
  ++m_nGeneration;
  return true;
}

bool UseHistory::Forget(const std::string& key) {
  if (m_records.erase(key) == 0) return false;
  ++m_nGeneration;
  return true;
}

void UseHistory::Bound(size_t limit) {
  if (m_records.size() <= limit) return;
  std::vector<const UseRecord*> ranked = Ranked();
  std::vector<std::string> drop;
  for (size_t i = limit; i < ranked.size(); ++i) drop.push_back(ranked[i]->key);
  for (const std::string& key : drop) m_records.erase(key);
  ++m_nGeneration;
}

const UseRecord* UseHistory::Find(const std::string& key) const {
  auto it = m_records.find(key);
  return it == m_records.end() ? nullptr : &it->second;
}

std::vector<const UseRecord*> UseHistory::Ranked() const {
  // Sorted by copies of the weight and the last use, so that only ties read the records' keys.
  struct Ranking {
    double weight;
    int64_t lastUse;
    const UseRecord* record;
  };
  std::vector<Ranking> order;
  order.reserve(m_records.size());
  for (const auto& kv : m_records) {
    order.push_back({kv.second.weight, kv.second.lastUse, &kv.second});
  }
  std::sort(order.begin(), order.end(), [](const Ranking& a, const Ranking& b) {
    if (a.weight != b.weight) return a.weight > b.weight;
    if (a.lastUse != b.lastUse) return a.lastUse > b.lastUse;
    return a.record->key < b.record->key;
  });
  std::vector<const UseRecord*> ranked;
  ranked.reserve(order.size());
  for (const Ranking& r : order) ranked.push_back(r.record);
  return ranked;
}

std::string UseHistory::Serialize() const {
  std::string text = kFirstLine;
  text += '\n';
  char number[64];
  for (const UseRecord* r : Ranked()) {
    text += r->key;
    // 17 significant digits give the same double back.
    std::snprintf(number, sizeof number, "\t%.17g\t%lld\t", r->weight,
                  static_cast<long long>(r->lastUse));
    text += number;
    text += r->collectedText;
    text += '\n';
  }
  return text;
}

bool UseHistory::Parse(std::string_view text, size_t limit) {
  m_records.clear();
  ++m_nGeneration;
  size_t end = text.find('\n');
  if (end == std::string_view::npos || text.substr(0, end) != kFirstLine) return false;
  text.remove_prefix(end + 1);
  while (!text.empty()) {
    end = text.find('\n');
    if (end == std::string_view::npos) break;  // a last line without its line feed is cut
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    std::string_view fields[4];
    for (int i = 0; i < 3; ++i) {
      const size_t tab = line.find('\t');
      if (tab == std::string_view::npos) {
        m_records.clear();
        return false;
      }
      fields[i] = line.substr(0, tab);
      line.remove_prefix(tab + 1);
    }
    fields[3] = line;
    UseRecord r;
    r.key.assign(fields[0]);
    r.collectedText.assign(fields[3]);
    const std::string weight(fields[1]);
    char* stop = nullptr;
    r.weight = std::strtod(weight.c_str(), &stop);
    long long last = 0;
    const auto parsed = std::from_chars(fields[2].data(), fields[2].data() + fields[2].size(), last);
    if (weight.empty() || *stop != '\0' || !std::isfinite(r.weight) || parsed.ec != std::errc() ||
        parsed.ptr != fields[2].data() + fields[2].size() || !Acceptable(r.key, false) ||
        !Acceptable(r.collectedText, true) || m_records.count(r.key) != 0) {
      m_records.clear();
      return false;
    }
    r.lastUse = last;
    m_records.emplace(r.key, std::move(r));
  }
  if (!text.empty()) {
    m_records.clear();
    return false;
  }
  Bound(limit);
  return true;
}

}  // namespace qab
