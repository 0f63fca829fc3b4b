#include "xpath/name_index.h"

namespace xpath {

namespace {
// Small trees are scanned faster than indexed; one query is not worth an index.
constexpr uint32_t kMinIndexedSize = 128;
constexpr uint32_t kRequestsBeforeIndexing = 2;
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

const ElementNameIndex* ElementNameIndexCache::find(const xml::Document* doc) {
  if (doc->size() < kMinIndexedSize) return nullptr;
  Entry& e = by_serial_[doc->serial()];
  if (!e.index) {
    if (++e.requests < kRequestsBeforeIndexing) return nullptr;
    e.index = std::make_unique<ElementNameIndex>(*doc);
  }
  return e.index.get();
}

}  // namespace xpath
