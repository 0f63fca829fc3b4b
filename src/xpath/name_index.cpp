/*
 * Collects a document's elements by name in one pass over its records, and the children of wide
 * parents on demand. A cache keyed by document serial counts the requests and builds an index once
 * they reach the limit. Pointers handed out stay valid because an unordered_map does not move its
 * values on rehash and a filled vector is not changed again.
 */
#include "xpath/name_index.h"

#include "common/concurrent_use.h"

namespace xpath {

namespace {
// Small trees are scanned faster than indexed; one query is not worth an index.
constexpr uint32_t kMinIndexedSize = 128;
constexpr uint32_t kRequestsBeforeIndexing = 2;
constexpr uint32_t kMinWideSubtree = ElementNameIndex::kMinWideSubtree;
}  // namespace

ElementNameIndex::ElementNameIndex(const xml::Document& doc) {
  const uint32_t n = doc.size();
  for (uint32_t i = 0; i < n; ++i) {
    const xml::NodeRecord& r = doc.record(i);
    if (r.kind == xml::NodeKind::Element) by_name_[r.name].push_back(i);
  }
}

const std::vector<uint32_t>* ElementNameIndex::elements(xml::NameId name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : &it->second;
}

const std::vector<uint32_t>* ElementNameIndex::children(const xml::Document& doc, uint32_t parent,
                                                        xml::NameId name) {
  const xml::NodeRecord& p = doc.record(parent);
  if (p.end - parent < kMinWideSubtree) return nullptr;
  common::LockWhileShared lock(children_mutex_);
  auto [it, made] = children_.try_emplace(parent);
  ChildTable& table = it->second;
  if (made) {
    // Jumps from sibling to sibling: a node's end is the index just past its subtree, so
    // grandchildren are skipped.
    for (uint32_t c = parent + 1 + p.attr_count; c < p.end; c = doc.record(c).end) {
      const xml::NodeRecord& r = doc.record(c);
      if (r.kind == xml::NodeKind::Element) table[r.name].push_back(c);
    }
  }
  auto found = table.find(name);
  return found == table.end() ? &none_ : &found->second;
}

ElementNameIndex* ElementNameIndexCache::find(const xml::Document* doc) {
  if (doc->size() < kMinIndexedSize) return nullptr;
  common::LockWhileShared lock(mutex_);
  if (last_index_ && last_serial_ == doc->serial()) return last_index_;
  Entry& e = by_serial_[doc->serial()];
  if (!e.index) {
    // With a limit of 2, the first request counts 1 and returns null; the second counts 2 and
    // builds.
    if (++e.requests < kRequestsBeforeIndexing) return nullptr;
    e.index = std::make_unique<ElementNameIndex>(*doc);
  }
  last_serial_ = doc->serial();
  last_index_ = e.index.get();
  return last_index_;
}

}  // namespace xpath
