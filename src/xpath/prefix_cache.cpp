#include "xpath/prefix_cache.h"

namespace xpath {

namespace {
// About 40 MB of items: far more than the documents this serves need, a wall for the
// runs that would make temporary trees without end.
constexpr size_t kMaxCachedItems = size_t{1} << 20;
constexpr uint32_t kQueriesBeforeKeeping = 2;
constexpr uint32_t kLargeTree = 4096;  // nodes
}  // namespace

bool PrefixCache::full() const { return items_ >= kMaxCachedItems; }

bool PrefixCache::admit(const xml::Node& start) {
  if (start.document()->size() >= kLargeTree) return true;  // worth it from the first query
  uint32_t& queries = queries_[key(0, start)];
  if (queries < kQueriesBeforeKeeping) ++queries;
  return queries >= kQueriesBeforeKeeping;
}

const PrefixCache::Entry* PrefixCache::find(uint32_t id, const xml::Node& start) const {
  auto it = entries_.find(key(id, start));
  return it == entries_.end() ? nullptr : &it->second;
}

const PrefixCache::Entry& PrefixCache::store(uint32_t id, const xml::Node& start, Sequence* nodes) {
  static const Entry full;  // past the bound nothing more is remembered
  if (items_ >= kMaxCachedItems) return full;
  auto [it, added] = entries_.try_emplace(key(id, start));
  Entry& e = it->second;
  if (!added) return e;  // kept already: its nodes may be in use
  ++items_;  // the entry itself
  if (nodes && items_ + nodes->size() <= kMaxCachedItems) {
    items_ += nodes->size();
    e.nodes = std::move(*nodes);
    e.usable = true;
  }
  return e;
}

const Sequence* PrefixCache::Groups::find(const std::string& value) const {
  static const Sequence none;
  auto it = by_value.find(value);
  return it == by_value.end() ? &none : &it->second;
}

const PrefixCache::Groups* PrefixCache::find_groups(uint32_t id, uint32_t value_id, const xml::Node& start) const {
  auto it = groups_.find(GroupsKey{key(id, start), value_id});
  return it == groups_.end() ? nullptr : &it->second;
}

const PrefixCache::Groups& PrefixCache::store_groups(uint32_t id, uint32_t value_id, const xml::Node& start,
                                                     Groups* groups, size_t items) {
  static const Groups full;
  if (items_ >= kMaxCachedItems) return full;
  auto [it, added] = groups_.try_emplace(GroupsKey{key(id, start), value_id});
  Groups& g = it->second;
  if (!added) return g;  // made already: its groups may be in use
  ++items_;
  if (groups && items_ + items + groups->by_value.size() <= kMaxCachedItems) {
    items_ += items + groups->by_value.size();
    g.by_value = std::move(groups->by_value);
    g.usable = true;
  }
  return g;
}

}  // namespace xpath
