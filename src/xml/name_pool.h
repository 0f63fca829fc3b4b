// Interned strings and expanded names shared by every document of a run, so that a
// name test is an integer compare. Process-wide, and shared by the threads of a
// transformation: while a common::ConcurrentUse scope is open, interning is serialized by
// a lock. Reads never lock: the arrays they index are only appended to, and one that
// growth replaces stays readable while threads share the pool. A thread reads an id only
// after the interning that made it, on its own thread or ordered before by the lock.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/concurrent_use.h"
#include "xml/stable_vector.h"

namespace xml {

using StrId = uint32_t;   // interned string; 0 is the empty string
using NameId = uint32_t;  // interned expanded name (namespace URI, local name); 0 = no name

class NamePool {
 public:
  NamePool();
  StrId intern(std::string_view s) {
    if (common::concurrent_use()) [[unlikely]] return intern_locked(s);
    return intern_alone(s);
  }
  std::string_view str(StrId id) const { return strings_[id]; }
  NameId name(StrId ns_uri, StrId local) {
    if (common::concurrent_use()) [[unlikely]] return name_locked(ns_uri, local);
    return name_alone(ns_uri, local);
  }
  NameId name(std::string_view ns_uri, std::string_view local) {
    return name(intern(ns_uri), intern(local));
  }
  StrId ns_of(NameId n) const { return names_[n].ns; }
  StrId local_of(NameId n) const { return names_[n].local; }
  std::string_view ns_uri(NameId n) const { return str(names_[n].ns); }
  std::string_view local_name(NameId n) const { return names_[n].local_text; }

 private:
  // The local name's text is kept beside its id: names are compared with literals far
  // more often than namespace URIs are.
  struct Pair {
    StrId ns;
    StrId local;
    std::string_view local_text;
  };
  static uint64_t hash(std::string_view s);
  void grow();
  // The lookup or insertion proper, by one thread at a time: the caller's only thread, or
  // the holder of the lock.
  StrId intern_alone(std::string_view s);
  NameId name_alone(StrId ns_uri, StrId local);
  StrId intern_locked(std::string_view s);
  NameId name_locked(StrId ns_uri, StrId local);

  // What readers index by id, without the lock.
  StableVector<std::string_view> strings_;      // views of storage_
  StableVector<Pair> names_;
  // Only interning reads and writes the rest.
  std::mutex mutex_;
  std::deque<std::string> storage_;             // stable addresses for the views above
  std::vector<uint32_t> hashes_;                // by StrId, to rehash without rereading the text
  // Open addressing, a power of two at most half full: StrId + 1, 0 for a free slot. The
  // compiler interns every name and namespace URI of every expression, so a lookup has to
  // be cheaper than the general-purpose map's.
  std::vector<uint32_t> slots_;
  std::unordered_map<uint64_t, NameId> name_ids_;
};

// Inline: name accessors call this for every node they look at.
inline NamePool& name_pool() {
  static NamePool pool;
  return pool;
}

// Well-known namespace URIs.
inline constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view kXsNs = "http://www.w3.org/2001/XMLSchema";
inline constexpr std::string_view kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr std::string_view kFnNs = "http://www.w3.org/2005/xpath-functions";
inline constexpr std::string_view kErrNs = "http://www.w3.org/2005/xqt-errors";
inline constexpr std::string_view kXsltNs = "http://www.w3.org/1999/XSL/Transform";

}  // namespace xml
