#include "xpath/functions/substring_index.h"

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_map>
#include <utility>

namespace xpath::functions {

namespace {

// Shorter haystacks are scanned: their scan costs little more than a lookup. Longer
// ones are not worth keeping an index of four bytes per character.
constexpr size_t kMinIndexedSize = 256;
constexpr size_t kMaxIndexedSize = 1 << 14;
// Searches of one haystack before it is indexed: building costs about as much as a few
// dozen scans, and values searched only a handful of times never pay for it.
constexpr int kSearchesBeforeIndexing = 8;
constexpr size_t kMaxIndexes = 64;

struct Indexed {
  AtomicValue keep_alive;  // owns the characters the index points into
  SuffixIndex index;
};

// Per thread: evaluations run in several threads, and an index is cheap to rebuild.
struct SearchCache {
  std::unordered_map<const std::string*, std::unique_ptr<Indexed>> indexes;
  // Recently searched long haystacks and their search counts. An address may be reused
  // by another string once the first is freed; that only brings its indexing forward.
  std::array<std::pair<const std::string*, int>, 16> recent{};
  size_t next_recent = 0;

  // The index of s, built on its kSearchesBeforeIndexing-th search; null before that.
  const SuffixIndex* index_for(const AtomicValue& value) {
    const std::string* s = &value.str();
    if (auto it = indexes.find(s); it != indexes.end()) return &it->second->index;
    auto slot = std::find_if(recent.begin(), recent.end(), [s](const auto& r) { return r.first == s; });
    if (slot == recent.end()) {
      recent[next_recent] = {s, 1};
      next_recent = (next_recent + 1) % recent.size();
      return nullptr;
    }
    if (++slot->second < kSearchesBeforeIndexing) return nullptr;
    *slot = {nullptr, 0};
    if (indexes.size() >= kMaxIndexes) indexes.clear();  // stale literals of earlier runs
    auto entry = std::make_unique<Indexed>(Indexed{value, SuffixIndex(*s)});
    const SuffixIndex* index = &entry->index;
    indexes.emplace(s, std::move(entry));
    return index;
  }
};

}  // namespace

// Prefix doubling: suffixes sorted by their first 2^k bytes for growing k, each round
// ranking by the pair of ranks of the two halves. O(n log^2 n) whatever the text, also
// for long repeats, where comparing whole suffixes would be quadratic.
SuffixIndex::SuffixIndex(std::string_view text) : text_(text), suffixes_(text.size()) {
  const size_t n = text.size();
  if (n == 0) return;
  std::vector<uint32_t> rank(n), next(n);
  for (size_t i = 0; i < n; ++i) {
    suffixes_[i] = static_cast<uint32_t>(i);
    rank[i] = static_cast<unsigned char>(text[i]);
  }
  for (size_t k = 1;; k <<= 1) {
    // 0 stands for "past the end", which sorts first.
    auto key = [&](uint32_t i) { return std::pair(rank[i], i + k < n ? rank[i + k] + 1 : 0u); };
    std::sort(suffixes_.begin(), suffixes_.end(), [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
    next[suffixes_[0]] = 0;
    for (size_t i = 1; i < n; ++i)
      next[suffixes_[i]] = next[suffixes_[i - 1]] + (key(suffixes_[i - 1]) < key(suffixes_[i]) ? 1 : 0);
    rank.swap(next);
    if (rank[suffixes_[n - 1]] == n - 1 || k >= n) break;  // all ranks distinct
  }
}

bool SuffixIndex::contains(std::string_view part) const {
  if (part.empty()) return true;
  // The first suffix not below part starts with part if any does.
  auto it = std::lower_bound(suffixes_.begin(), suffixes_.end(), part, [this](uint32_t start, std::string_view p) {
    return text_.substr(start, p.size()) < p;
  });
  return it != suffixes_.end() && text_.substr(*it, part.size()) == part;
}

bool contains_substring(const AtomicValue& haystack, std::string_view part) {
  const std::string& s = haystack.str();
  if (part.size() > s.size()) return false;
  if (s.size() >= kMinIndexedSize && s.size() <= kMaxIndexedSize && part.size() > 1) {
    thread_local SearchCache cache;
    if (const SuffixIndex* index = cache.index_for(haystack)) return index->contains(part);
  }
  return s.find(part) != std::string::npos;
}

}  // namespace xpath::functions
