/*
 * Cuts a reference and a base into components by plain string search, then joins the chosen ones
 * into a new string. split() returns views into its argument, so the parts live only as long as
 * the caller's text. A reference with its own scheme is resolved without looking at the base;
 * otherwise components come from either side, and a relative path passes through merge() and then
 * remove_dot_segments(). The validity check stands apart: resolution does not call it.
 */
#include "xpath/functions/uri_resolution.h"

namespace xpath::functions {

namespace {

// Absent and empty differ: "a?" has an empty query and gets its '?' back on output, while "a" has
// none.
struct UriParts {
  std::optional<std::string_view> scheme, authority, query, fragment;
  std::string_view path;
};

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Index of the colon that ends the scheme, so "urn:x" gives 3. Zero can stand for "no scheme"
// because a letter must come first.
size_t scheme_length(std::string_view s) {
  if (s.empty() || !is_alpha(s[0])) return 0;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == ':') return i;
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

UriParts split(std::string_view s) {
  UriParts p;
  if (size_t n = scheme_length(s)) {
    p.scheme = s.substr(0, n);
    s.remove_prefix(n + 1);
  }
  // The fragment goes first because it may contain '?': "a#b?c" has the fragment "b?c" and no
  // query.
  if (size_t hash = s.find('#'); hash != std::string_view::npos) {
    p.fragment = s.substr(hash + 1);
    s = s.substr(0, hash);
  }
  if (size_t q = s.find('?'); q != std::string_view::npos) {
    p.query = s.substr(q + 1);
    s = s.substr(0, q);
  }
  if (s.substr(0, 2) == "//") {
    size_t end = s.find('/', 2);
    if (end == std::string_view::npos) end = s.size();
    p.authority = s.substr(2, end - 2);
    s.remove_prefix(end);
  }
  p.path = s;
  return p;
}

std::string remove_dot_segments(std::string_view in) {
  std::string input(in), output;
  while (!input.empty()) {
    if (input.compare(0, 3, "../") == 0) {
      input.erase(0, 3);
    } else if (input.compare(0, 2, "./") == 0) {
      input.erase(0, 2);
    } else if (input.compare(0, 3, "/./") == 0) {
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.compare(0, 4, "/../") == 0 || input == "/..") {
      // The slash stays at the front of the input: "/../c" becomes "/c". The last output segment
      // then goes together with its slash, so for "/a/b/../c" the output shrinks from "/a/b" to
      // "/a" and ends as "/a/c".
      input = input.size() == 3 ? "/" : input.substr(3);
      size_t last = output.rfind('/');
      output.erase(last == std::string::npos ? 0 : last);
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      // The search skips a leading slash; otherwise it would find that one at 0, remove nothing
      // and loop forever.
      size_t next = input.find('/', input[0] == '/' ? 1 : 0);
      if (next == std::string::npos) next = input.size();
      output += input.substr(0, next);
      input.erase(0, next);
    }
  }
  return output;
}

std::string merge(const UriParts& base, std::string_view ref_path) {
  if (base.authority && base.path.empty()) return "/" + std::string(ref_path);
  size_t slash = base.path.rfind('/');
  if (slash == std::string_view::npos) return std::string(ref_path);
  return std::string(base.path.substr(0, slash + 1)) + std::string(ref_path);
}

}  // namespace

bool is_absolute_uri(std::string_view uri) { return scheme_length(uri) > 0; }

bool is_valid_uri_reference(std::string_view uri) {
  auto is_hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  for (size_t i = 0; i < uri.size(); ++i)
    if (uri[i] == '%' && (i + 2 >= uri.size() || !is_hex(uri[i + 1]) || !is_hex(uri[i + 2])))
      return false;
  if (scheme_length(uri) > 0) return true;
  // A first segment with a colon but no valid scheme is refused: "1a:b" fails, "./1a:b" passes.
  size_t first_segment_end = uri.find_first_of("/?#");
  return uri.substr(0, first_segment_end).find(':') == std::string_view::npos;
}

std::optional<std::string> resolve_uri_reference(std::string_view reference,
                                                 std::string_view base_uri) {
  UriParts r = split(reference);
  if (r.scheme) {
    std::string out = std::string(*r.scheme) + ":";
    if (r.authority) out += "//" + std::string(*r.authority);
    out += remove_dot_segments(r.path);
    if (r.query) out += "?" + std::string(*r.query);
    if (r.fragment) out += "#" + std::string(*r.fragment);
    return out;
  }
  UriParts b = split(base_uri);
  if (!b.scheme) return std::nullopt;
  std::optional<std::string_view> authority, query = r.query;
  std::string path;
  if (r.authority) {
    authority = r.authority;
    path = remove_dot_segments(r.path);
  } else {
    authority = b.authority;
    if (r.path.empty()) {
      path = std::string(b.path);
      // "#f" keeps the base's query, but "?y" replaces it, and so does a bare "?".
      if (!r.query) query = b.query;
    } else if (r.path[0] == '/') {
      path = remove_dot_segments(r.path);
    } else {
      path = remove_dot_segments(merge(b, r.path));
    }
  }
  std::string out = std::string(*b.scheme) + ":";
  if (authority) out += "//" + std::string(*authority);
  out += path;
  if (query) out += "?" + std::string(*query);
  // The base's own fragment is never carried over.
  if (r.fragment) out += "#" + std::string(*r.fragment);
  return out;
}

std::string percent_encode(std::string_view s, bool (*keep)(unsigned char)) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // Unsigned, so that bytes from 0x80 up index kHex with 0 to 15 rather than a negative number.
    auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace xpath::functions
