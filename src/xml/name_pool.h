// Interned strings and expanded names shared by every document of a run, so that a
// name test is an integer compare. Process-wide; the engine is single-threaded.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace xml {

using StrId = uint32_t;   // interned string; 0 is the empty string
using NameId = uint32_t;  // interned expanded name (namespace URI, local name); 0 = no name

class NamePool {
 public:
  NamePool();
  StrId intern(std::string_view s);
  std::string_view str(StrId id) const { return *strings_[id]; }
  NameId name(StrId ns_uri, StrId local);
  NameId name(std::string_view ns_uri, std::string_view local) {
    return name(intern(ns_uri), intern(local));
  }
  StrId ns_of(NameId n) const { return names_[n].ns; }
  StrId local_of(NameId n) const { return names_[n].local; }
  std::string_view ns_uri(NameId n) const { return str(names_[n].ns); }
  std::string_view local_name(NameId n) const { return str(names_[n].local); }

 private:
  struct Pair { StrId ns; StrId local; };
  static uint64_t hash(std::string_view s);
  void grow();

  std::deque<std::string> storage_;             // stable addresses for the views below
  std::vector<const std::string*> strings_;
  std::vector<uint32_t> hashes_;                // by StrId, to rehash without rereading the text
  // Open addressing, a power of two at most half full: StrId + 1, 0 for a free slot. The
  // compiler interns every name and namespace URI of every expression, so a lookup has to
  // be cheaper than the general-purpose map's.
  std::vector<uint32_t> slots_;
  std::vector<Pair> names_;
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
