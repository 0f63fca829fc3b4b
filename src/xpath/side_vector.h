// A vector kept behind one pointer, null while empty: for members of syntax tree nodes
// that few nodes fill (a node is built for every operand of every expression, and three
// empty std::vectors would make up a quarter of it). It offers the part of std::vector's
// interface those members are used through, and reads as a const std::vector.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace xpath {

template <class T>
class SideVector {
 public:
  SideVector() = default;
  SideVector(SideVector&&) noexcept = default;
  SideVector& operator=(SideVector&&) noexcept = default;
  SideVector& operator=(std::vector<T>&& values) {
    if (values.empty()) {
      items_.reset();
    } else {
      items_ = std::make_unique<std::vector<T>>(std::move(values));
    }
    return *this;
  }

  operator const std::vector<T>&() const { return items_ ? *items_ : empty_vector(); }

  bool empty() const { return !items_ || items_->empty(); }
  size_t size() const { return items_ ? items_->size() : 0; }
  T& operator[](size_t i) { return (*items_)[i]; }
  const T& operator[](size_t i) const { return (*items_)[i]; }
  T& front() { return items_->front(); }
  const T& front() const { return items_->front(); }
  T& back() { return items_->back(); }
  const T& back() const { return items_->back(); }
  T* begin() { return items_ ? items_->data() : nullptr; }
  T* end() { return items_ ? items_->data() + items_->size() : nullptr; }
  const T* begin() const { return items_ ? items_->data() : nullptr; }
  const T* end() const { return items_ ? items_->data() + items_->size() : nullptr; }

  void push_back(T value) { items().push_back(std::move(value)); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    return items().emplace_back(std::forward<Args>(args)...);
  }
  void clear() { items_.reset(); }

 private:
  std::vector<T>& items() {
    if (!items_) items_ = std::make_unique<std::vector<T>>();
    return *items_;
  }
  static const std::vector<T>& empty_vector() {
    static const std::vector<T> empty;
    return empty;
  }

  std::unique_ptr<std::vector<T>> items_;
};

}  // namespace xpath
