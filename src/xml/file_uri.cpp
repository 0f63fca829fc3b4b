// Conversions between local paths and file: URIs.
#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "xml/loader.h"

namespace xml {

namespace {

// Path characters that a URI path may carry unescaped.
bool is_uri_path_char(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '/': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case ':': case '@':
      return true;
    // Among others, '%', '?', '#', spaces and bytes from 0x80 up are escaped. A file named "a%20b"
    // thus becomes "a%2520b", which path_for_file_uri turns back into the same name.
    default:
      return false;
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string file_uri_for_path(const std::string& path) {
  std::error_code ec;
  // This overload reports failure through ec instead of throwing, and the path is then used as
  // given.
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = std::filesystem::path(path);
  // Works on the text alone: "/a/b/../c.xml" becomes "/a/c.xml" without asking the file system, so
  // symbolic links are not resolved.
  std::string normal = absolute.lexically_normal().generic_string();
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  uri.reserve(uri.size() + normal.size());
  // Unsigned, so that c >> 4 stays within 0..15 for bytes above 0x7F: 0xC3 is written as "%C3".
  for (unsigned char c : normal) {
    if (is_uri_path_char(c)) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 15]);
    }
  }
  return uri;
}

std::string path_for_file_uri(std::string_view uri) {
  constexpr std::string_view kScheme = "file:";
  if (uri.size() < kScheme.size()) return std::string();
  for (size_t i = 0; i < kScheme.size(); ++i) {
    // The scheme is matched without regard to case, so "FILE:/p" is accepted too.
    if (std::tolower(static_cast<unsigned char>(uri[i])) != kScheme[i]) return std::string();
  }
  std::string_view rest = uri.substr(kScheme.size());
  // file:///p and file://localhost/p name a local path; file:/p is the short form.
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::string();
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::string();
    // The slash itself stays, since it begins the absolute path required below.
    rest.remove_prefix(slash);
  }
  if (rest.empty() || rest[0] != '/') return std::string();
  // Cut before unescaping, so that an escaped "%3F" or "%23" remains part of the file name.
  if (size_t cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
  std::string path;
  path.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    // "%41" gives 4 * 16 + 1 = 65, 'A'. A '%' without two hex digits after it is copied as it
    // stands.
    if (rest[i] == '%' && i + 2 < rest.size()) {
      int hi = hex_value(rest[i + 1]);
      int lo = hex_value(rest[i + 2]);
      if (hi >= 0 && lo >= 0) {
        path.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    path.push_back(rest[i]);
  }
  return path;
}

}  // namespace xml
