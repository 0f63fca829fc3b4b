#include "xml/name_pool.h"

namespace xml {

NamePool::NamePool() {
  intern("");
  names_.push_back({0, 0});  // NameId 0: no name
  name_ids_.emplace(0, 0);
}

StrId NamePool::intern(std::string_view s) {
  if (auto it = string_ids_.find(s); it != string_ids_.end()) return it->second;
  const std::string& stored = storage_.emplace_back(s);
  StrId id = static_cast<StrId>(strings_.size());
  strings_.push_back(&stored);
  string_ids_.emplace(std::string_view(stored), id);
  return id;
}

NameId NamePool::name(StrId ns_uri, StrId local) {
  uint64_t key = (uint64_t{ns_uri} << 32) | local;
  if (auto it = name_ids_.find(key); it != name_ids_.end()) return it->second;
  NameId id = static_cast<NameId>(names_.size());
  names_.push_back({ns_uri, local});
  name_ids_.emplace(key, id);
  return id;
}

}  // namespace xml
