/*
 * Gives equal strings, and equal pairs of namespace URI and local name, the same integer id.
 * Strings are found by probing a hash table of ids, pairs through a map keyed by both ids. The
 * locked variants run the same lookups under one mutex.
 */
#include "xml/name_pool.h"

#include <cstring>

namespace xml {

// Eight bytes a step, then a final mix: names and URIs run to tens of bytes.
uint64_t NamePool::hash(std::string_view s) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t h = s.size() * kMul;
  const char* p = s.data();
  size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  if (n > 0) {
    // Zero fill makes the last word depend only on the remaining bytes.
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * kMul;
  }
  h ^= h >> 32;
  h *= kMul;
  return h ^ (h >> 29);
}

// Reinserts ids by stored hash; the strings are distinct, so none are compared.
void NamePool::grow() {
  std::vector<uint32_t> slots(slots_.empty() ? 1024 : slots_.size() * 2, 0);
  size_t mask = slots.size() - 1;
  for (size_t id = 0; id < strings_.size(); ++id) {
    size_t at = hashes_[id] & mask;
    while (slots[at] != 0) at = (at + 1) & mask;
    slots[at] = static_cast<uint32_t>(id + 1);
  }
  slots_ = std::move(slots);
}

NamePool::NamePool() {
  // Must come first, so that the empty string gets id 0.
  intern_alone("");
  names_.push_back({0, 0, strings_[0]});  // NameId 0: no name
  name_ids_.emplace(0, 0);
}

StrId NamePool::intern_alone(std::string_view s) {
  // Growing before the probe keeps the found slot valid and leaves a free one to end the search:
  // 1024 slots take 512 strings, then double.
  if ((strings_.size() + 1) * 2 > slots_.size()) grow();
  uint32_t h = static_cast<uint32_t>(hash(s));
  size_t mask = slots_.size() - 1;
  size_t at = h & mask;
  for (; slots_[at] != 0; at = (at + 1) & mask) {
    StrId id = slots_[at] - 1;
    if (hashes_[id] == h && strings_[id] == s) return id;
  }
  const std::string& stored = storage_.emplace_back(s);
  StrId id = static_cast<StrId>(strings_.size());
  strings_.push_back(stored);
  hashes_.push_back(h);
  slots_[at] = id + 1;
  return id;
}

NameId NamePool::name_alone(StrId ns_uri, StrId local) {
  // URI 2 and local 5 give 0x200000005, so distinct pairs never collide.
  uint64_t key = (uint64_t{ns_uri} << 32) | local;
  if (auto it = name_ids_.find(key); it != name_ids_.end()) return it->second;
  NameId id = static_cast<NameId>(names_.size());
  names_.push_back({ns_uri, local, strings_[local]});
  name_ids_.emplace(key, id);
  return id;
}

StrId NamePool::intern_locked(std::string_view s) {
  std::lock_guard<std::mutex> lock(mutex_);
  return intern_alone(s);
}

NameId NamePool::name_locked(StrId ns_uri, StrId local) {
  std::lock_guard<std::mutex> lock(mutex_);
  return name_alone(ns_uri, local);
}

}  // namespace xml
