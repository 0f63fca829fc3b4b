// The nodes of the cached path prefixes of one run (see invariant_prefix.h), by prefix
// and start node. Only complete, error-free node sequences are kept, up to a bound on
// the items held; a prefix that failed or gave atomic values is remembered as such and
// evaluated as written from then on.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "xml/document.h"
#include "xpath/item.h"

namespace xpath {

class PrefixCache {
 public:
  struct Entry {
    bool usable = false;  // false: evaluate the path as written
    Sequence nodes;
  };
  // The entry of prefix `id` from `start`; null when there is none yet.
  const Entry* find(uint32_t id, const xml::Node& start) const;
  // Keeps the nodes (when the bound allows) and returns the entry; null nodes mark the
  // prefix as not cacheable from `start`.
  const Entry& store(uint32_t id, const xml::Node& start, Sequence* nodes);
  size_t size() const { return entries_.size(); }

 private:
  struct Key {
    uint64_t serial;
    uint32_t node;
    uint32_t id;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<uint64_t>()(k.serial * 0x9E3779B97F4A7C15ull ^ (uint64_t{k.node} << 32 | k.id));
    }
  };
  static Key key(uint32_t id, const xml::Node& start) { return Key{start.document()->serial(), start.index(), id}; }
  std::unordered_map<Key, Entry, KeyHash> entries_;
  size_t items_ = 0;
};

}  // namespace xpath
