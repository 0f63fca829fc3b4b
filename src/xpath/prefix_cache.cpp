#include "xpath/prefix_cache.h"

namespace xpath {

namespace {
// About 40 MB of items: far more than the documents this serves need, a wall for the
// runs that would make temporary trees without end.
constexpr size_t kMaxCachedItems = size_t{1} << 20;
}  // namespace

const PrefixCache::Entry* PrefixCache::find(uint32_t id, const xml::Node& start) const {
  auto it = entries_.find(key(id, start));
  return it == entries_.end() ? nullptr : &it->second;
}

const PrefixCache::Entry& PrefixCache::store(uint32_t id, const xml::Node& start, Sequence* nodes) {
  static const Entry full;  // past the bound nothing more is remembered
  if (items_ >= kMaxCachedItems) return full;
  Entry& e = entries_[key(id, start)];
  ++items_;  // the entry itself
  if (nodes && items_ + nodes->size() <= kMaxCachedItems) {
    items_ += nodes->size();
    e.nodes = std::move(*nodes);
    e.usable = true;
  }
  return e;
}

}  // namespace xpath
