// Items and sequences: the values of XPath 2.0 expressions.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <variant>
#include <vector>

#include "xml/document.h"
#include "xpath/atomic_value.h"

namespace xpath {

// Holds either a node or an atomic value. Test with is_node() or is_atomic() first: the accessor
// for the other kind throws std::bad_variant_access.
class Item {
 public:
  Item(xml::Node node) : v_(node) {}           // NOLINT: implicit by design
  Item(AtomicValue value) : v_(std::move(value)) {}  // NOLINT
  bool is_node() const { return v_.index() == 0; }
  bool is_atomic() const { return v_.index() == 1; }
  const xml::Node& node() const { return std::get<0>(v_); }
  const AtomicValue& atomic() const { return std::get<1>(v_); }

 private:
  // The order of the alternatives matters: the tests and accessors above use the indexes 0 and 1.
  std::variant<xml::Node, AtomicValue> v_;
};

// A flat list: append() copies the other sequence's items in one by one, so sequences do not nest.
// One item converts implicitly to a sequence of length one.
class Sequence {
 public:
  Sequence() = default;
  Sequence(Item item) { items_.push_back(std::move(item)); }  // NOLINT
  Sequence(std::initializer_list<Item> items) : items_(items) {}
  explicit Sequence(std::vector<Item> items) : items_(std::move(items)) {}

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  // Not range-checked: i must be below size(), and front() needs a non-empty sequence.
  const Item& operator[](size_t i) const { return items_[i]; }
  const Item& front() const { return items_.front(); }
  void push_back(Item item) { items_.push_back(std::move(item)); }
  void append(const Sequence& other) { items_.insert(items_.end(), other.items_.begin(), other.items_.end()); }
  void reserve(size_t n) { items_.reserve(n); }
  void clear() { items_.clear(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  std::vector<Item>& items() { return items_; }
  const std::vector<Item>& items() const { return items_; }

 private:
  std::vector<Item> items_;
};

}  // namespace xpath
