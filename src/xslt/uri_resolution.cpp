/*
 * Resolves a URI reference against a base by cutting both into parts, choosing each part from one
 * or the other and gluing the choice together again. resolve_uri runs split on its inputs, cleans
 * any path the reference contributes to with remove_dot_segments, and ends in join. The work is
 * purely textual: nothing is percent-decoded and no input is reported as an error.
 */
#include "xslt/uri_resolution.h"

#include <cctype>
#include <vector>

namespace xslt {

namespace {

// The flags tell an absent part from an empty one, so "a?" keeps its question mark through split
// and join. A scheme needs no flag, since has_scheme demands at least one letter and empty can
// only mean absent.
struct UriParts {
  std::string scheme, authority, path, query, fragment;
  bool has_authority = false, has_query = false, has_fragment = false;
};

// The scan stops at the first character a scheme cannot hold, so the colon in "a/b:c" does not
// count.
bool has_scheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == ':') return true;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

UriParts split(std::string_view s) {
  UriParts p;
  if (has_scheme(s)) {
    size_t colon = s.find(':');
    p.scheme = std::string(s.substr(0, colon));
    s.remove_prefix(colon + 1);
  }
  // The fragment has to come off before the query, because it may itself contain a question mark:
  // "a#b?c" has the fragment "b?c" and no query.
  if (size_t hash = s.find('#'); hash != std::string_view::npos) {
    p.fragment = std::string(s.substr(hash + 1));
    p.has_fragment = true;
    s = s.substr(0, hash);
  }
  if (size_t q = s.find('?'); q != std::string_view::npos) {
    p.query = std::string(s.substr(q + 1));
    p.has_query = true;
    s = s.substr(0, q);
  }
  if (s.substr(0, 2) == "//") {
    s.remove_prefix(2);
    size_t slash = s.find('/');
    p.authority = std::string(s.substr(0, slash));
    p.has_authority = true;
    s = slash == std::string_view::npos ? std::string_view() : s.substr(slash);
  }
  p.path = std::string(s);
  return p;
}

std::string remove_dot_segments(const std::string& path) {
  std::vector<std::string> out;
  bool absolute = !path.empty() && path[0] == '/';
  size_t i = absolute ? 1 : 0;
  bool trailing_slash = false;
  // The bound includes path.size() so that a path ending in a slash yields one last empty segment;
  // "/a/" becomes "a" and "", which join back to "/a/".
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    std::string seg = path.substr(i, slash == std::string::npos ? std::string::npos : slash - i);
    trailing_slash = false;
    if (seg == ".") {
      trailing_slash = true;
    } else if (seg == "..") {
      if (!out.empty()) out.pop_back();
      trailing_slash = true;
    } else {
      out.push_back(seg);
    }
    if (slash == std::string::npos) break;
    i = slash + 1;
  }
  std::string result = absolute ? "/" : "";
  for (size_t k = 0; k < out.size(); ++k) {
    if (k) result += '/';
    result += out[k];
  }
  // A final "." or ".." names a directory, so the slash is put back: "/a/b/.." leaves "a" on the
  // stack and gives "/a/".
  if (trailing_slash && (result.empty() || result.back() != '/')) result += '/';
  return result;
}

std::string join(const UriParts& p) {
  std::string s;
  if (!p.scheme.empty()) s += p.scheme + ":";
  if (p.has_authority) s += "//" + p.authority;
  s += p.path;
  if (p.has_query) s += "?" + p.query;
  if (p.has_fragment) s += "#" + p.fragment;
  return s;
}

}  // namespace

std::string resolve_uri(std::string_view base, std::string_view reference) {
  UriParts r = split(reference);
  if (!r.scheme.empty() || base.empty()) {
    r.path = remove_dot_segments(r.path);
    return join(r);
  }
  UriParts b = split(base);
  UriParts t;
  t.scheme = b.scheme;
  if (r.has_authority) {
    t.authority = r.authority;
    t.has_authority = true;
    t.path = remove_dot_segments(r.path);
    t.query = r.query;
    t.has_query = r.has_query;
  } else {
    t.authority = b.authority;
    t.has_authority = b.has_authority;
    if (r.path.empty()) {
      t.path = b.path;
      t.query = r.has_query ? r.query : b.query;
      t.has_query = r.has_query || b.has_query;
    } else {
      if (r.path[0] == '/') {
        t.path = remove_dot_segments(r.path);
      } else {
        std::string merged;
        if (b.has_authority && b.path.empty()) {
          merged = "/" + r.path;
        } else {
          // The base path is kept up to its last slash: "/dir/main.xsl" with "../lib/x.xsl" merges
          // to "/dir/../lib/x.xsl", then shrinks to "/lib/x.xsl".
          size_t last = b.path.rfind('/');
          merged = (last == std::string::npos ? std::string() : b.path.substr(0, last + 1)) + r.path;
        }
        t.path = remove_dot_segments(merged);
      }
      t.query = r.query;
      t.has_query = r.has_query;
    }
  }
  // The fragment comes from the reference alone; one on the base is dropped.
  t.fragment = r.fragment;
  t.has_fragment = r.has_fragment;
  return join(t);
}

}  // namespace xslt
