#include "xpath/functions/substring_index.h"

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_map>
#include <utility>

namespace xpath::functions {

namespace {

// Shorter haystacks are scanned: their scan costs little more than a lookup. Longer
// ones are not worth keeping an index of eight bytes per character.
constexpr size_t kMinIndexedSize = 256;
constexpr size_t kMaxIndexedSize = 1 << 14;
// Searches of one haystack before it is indexed: building costs about as much as ten
// scans, and values searched only a handful of times never pay for it.
constexpr int kSearchesBeforeIndexing = 8;
constexpr size_t kMaxIndexes = 64;

struct Indexed {
  AtomicValue keep_alive;  // owns the characters the index points into
  SubstringIndex index;
};

// Per thread: evaluations run in several threads, and an index is cheap to rebuild.
struct SearchCache {
  std::unordered_map<const std::string*, std::unique_ptr<Indexed>> indexes;
  // Recently searched long haystacks and their search counts. An address may be reused
  // by another string once the first is freed; that only brings its indexing forward.
  std::array<std::pair<const std::string*, int>, 16> recent{};
  size_t next_recent = 0;

  // The index of s, built on its kSearchesBeforeIndexing-th search; null before that.
  const SubstringIndex* index_for(const AtomicValue& value) {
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
    auto entry = std::make_unique<Indexed>(Indexed{value, SubstringIndex(*s)});
    const SubstringIndex* index = &entry->index;
    indexes.emplace(s, std::move(entry));
    return index;
  }
};

constexpr size_t kKeyBytes = 4;
constexpr int kFieldBits = 9;  // a byte + 1, or 0 past the end of the text
constexpr int kPositionBits = 24;
constexpr uint64_t kPositionMask = (uint64_t{1} << kPositionBits) - 1;

// The key of the first bytes of s (at most kKeyBytes), each field past them set to fill.
uint64_t key_of(std::string_view s, uint64_t fill) {
  uint64_t key = 0;
  for (size_t j = 0; j < kKeyBytes; ++j)
    key = key << kFieldBits | (j < s.size() ? static_cast<unsigned char>(s[j]) + 1u : fill);
  return key;
}

}  // namespace

SubstringIndex::SubstringIndex(std::string_view text) : text_(text) {
  entries_.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    entries_.push_back(key_of(text.substr(i, kKeyBytes), 0) << kPositionBits | i);
  std::sort(entries_.begin(), entries_.end());
}

bool SubstringIndex::contains(std::string_view part) const {
  if (part.empty()) return true;
  // Keys that start with the part's first bytes lie in one range; their fields match
  // only bytes of the text, never the end.
  const std::string_view head = part.substr(0, kKeyBytes), rest = part.substr(head.size());
  const uint64_t low = key_of(head, 0) << kPositionBits;
  const uint64_t high = key_of(head, (1u << kFieldBits) - 1) << kPositionBits | kPositionMask;
  for (auto it = std::lower_bound(entries_.begin(), entries_.end(), low); it != entries_.end() && *it <= high; ++it) {
    const size_t after_head = (*it & kPositionMask) + head.size();
    if (text_.substr(after_head, rest.size()) == rest) return true;
  }
  return false;
}

bool contains_substring(const AtomicValue& haystack, std::string_view part) {
  const std::string& s = haystack.str();
  if (part.size() > s.size()) return false;
  if (s.size() >= kMinIndexedSize && s.size() <= kMaxIndexedSize && part.size() > 1) {
    thread_local SearchCache cache;
    if (const SubstringIndex* index = cache.index_for(haystack)) return index->contains(part);
  }
  return s.find(part) != std::string::npos;
}

}  // namespace xpath::functions
