// The elements of a document by expanded name, in document order, so that a descendant
// step with a name test ("//cac:TaxTotal") visits only the matching elements instead of
// the whole subtree. Built lazily per document, for the documents queried repeatedly.
// The threads of one transformation share a cache: while a common::ConcurrentUse scope
// is open, what is made lazily is made under a lock, and what was handed out stays put.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "xml/document.h"

namespace xpath {

class ElementNameIndex {
 public:
  // A parent whose subtree is smaller is scanned: its children are few.
  static constexpr uint32_t kMinWideSubtree = 256;

  explicit ElementNameIndex(const xml::Document& doc);
  // Indices of the elements named `name`, ascending; null when there are none.
  const std::vector<uint32_t>* elements(xml::NameId name) const;

  // The child elements of a wide element `parent` of `doc` named `name`, ascending
  // (empty when there are none); null for a narrow parent, which a scan serves as fast.
  // The table of a parent is made on its first query.
  const std::vector<uint32_t>* children(const xml::Document& doc, uint32_t parent, xml::NameId name);

 private:
  using ChildTable = std::unordered_map<xml::NameId, std::vector<uint32_t>>;
  std::unordered_map<xml::NameId, std::vector<uint32_t>> by_name_;
  std::unordered_map<uint32_t, ChildTable> children_;  // by parent index
  const std::vector<uint32_t> none_;
  std::mutex children_mutex_;
};

class ElementNameIndexCache {
 public:
  // The index of a document, or null while building one would not pay off yet.
  ElementNameIndex* find(const xml::Document* doc);

 private:
  struct Entry {
    uint32_t requests = 0;
    std::unique_ptr<ElementNameIndex> index;
  };
  std::mutex mutex_;
  std::unordered_map<uint64_t, Entry> by_serial_;  // serials are never reused
  // The document asked for last: nearly every query is about the same one.
  uint64_t last_serial_ = 0;
  ElementNameIndex* last_index_ = nullptr;
};

}  // namespace xpath
