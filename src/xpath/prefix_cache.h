// The nodes of the cached path prefixes of one run (see invariant_prefix.h), by prefix
// and start node. Only complete, error-free node sequences are kept, up to a bound on
// the items held; a prefix that failed or gave atomic values is remembered as such and
// evaluated as written from then on.
#pragma once

#include <cstdint>
#include <string>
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
  size_t size() const { return entries_.size() + groups_.size(); }
  // Past the bound on the items held, nothing more is kept.
  bool full() const;
  // Counts a query from `start`; true once the node has been asked enough to be worth
  // keeping prefixes for (a small temporary tree queried once is evaluated as written),
  // and always in a large tree.
  bool admit(const xml::Node& start);

  // The nodes of prefix `id` grouped by the strings of `value_id` (see CachedPrefix).
  struct Groups {
    bool usable = false;
    std::unordered_map<std::string, Sequence> by_value;
    const Sequence* find(const std::string& value) const;
  };
  const Groups* find_groups(uint32_t id, uint32_t value_id, const xml::Node& start) const;
  // Keeps the groups (when the bound allows; null marks them as not to be made).
  const Groups& store_groups(uint32_t id, uint32_t value_id, const xml::Node& start, Groups* groups, size_t items);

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
  struct GroupsKey {
    Key key;
    uint32_t value_id;
    bool operator==(const GroupsKey&) const = default;
  };
  struct GroupsKeyHash {
    size_t operator()(const GroupsKey& k) const { return KeyHash()(k.key) * 31 + k.value_id; }
  };
  std::unordered_map<Key, Entry, KeyHash> entries_;
  std::unordered_map<GroupsKey, Groups, GroupsKeyHash> groups_;
  std::unordered_map<Key, uint32_t, KeyHash> queries_;  // by start node (id 0)
  size_t items_ = 0;
};

}  // namespace xpath
