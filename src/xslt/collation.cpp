/*
 * Turns a collation URI, a language and a case order into one of three comparisons: byte order,
 * byte order after folding ASCII capitals, or an ICU collator. The choice is made once, in make,
 * and stored in Impl; compare only reads it, testing the ASCII flag first and taking a null
 * collator as codepoint order. An ICU failure is not reported to the caller: creation falls back
 * to the root collator and then to codepoint order, and a failed comparison falls back to
 * codepoint order too.
 */
#include "xslt/collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <string>

namespace xslt {

// At most one of the two fields is set: make returns right after raising the flag, before it
// creates a collator.
struct Collation::Impl {
  std::unique_ptr<icu::Collator> collator;  // null: codepoint order
  bool ascii_case_blind = false;            // codepoint order after folding A-Z to a-z
};

// Defined here because destroying the unique_ptr needs the complete Impl.
Collation::~Collation() = default;

namespace {

constexpr std::string_view kCodepoint = "http://www.w3.org/2005/xpath-functions/collation/codepoint";
constexpr std::string_view kUca = "http://www.w3.org/2013/collation/UCA";
constexpr std::string_view kSaxon = "http://saxon.sf.net/collation";
constexpr std::string_view kHtmlAsciiCaseInsensitive =
    "http://www.w3.org/2005/xpath-functions/collation/html-ascii-case-insensitive";

// Parameters of a collation URI: "?lang=de;strength=primary" (";" or "&" between).
std::map<std::string, std::string> uri_parameters(std::string_view uri) {
  std::map<std::string, std::string> out;
  size_t q = uri.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view rest = uri.substr(q + 1);
  while (!rest.empty()) {
    size_t end = rest.find_first_of(";&");
    std::string_view item = rest.substr(0, end);
    size_t eq = item.find('=');
    // A repeated name keeps its last value, and an item without "=" is dropped. For
    // "lang=de;strength=primary" the first pass has end 7 and eq 4, which stores lang as "de".
    if (eq != std::string_view::npos) out[std::string(item.substr(0, eq))] = std::string(item.substr(eq + 1));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return out;
}

int codepoint_compare(std::string_view a, std::string_view b) {
  // UTF-8 byte order is codepoint order.
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folding only ASCII letters keeps every byte of a multi-byte UTF-8 sequence intact, so
// byte order stays codepoint order.
int ascii_case_blind_compare(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Plain char may be signed; without the cast a byte such as 0xC3 could be negative and sort
    // before the ASCII letters.
    unsigned char x = static_cast<unsigned char>(ascii_lower(a[i]));
    unsigned char y = static_cast<unsigned char>(ascii_lower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // With an equal common part the shorter string comes first: "Ab" against "abc" gives -1.
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace

common::Result<std::shared_ptr<const Collation>> Collation::make(std::string_view collation_uri,
                                                                 std::string_view lang,
                                                                 std::string_view case_order) {
  auto collation = std::shared_ptr<Collation>(new Collation());
  collation->impl_ = std::make_unique<Impl>();
  std::string locale(lang);
  std::string strength;
  if (!collation_uri.empty()) {
    if (collation_uri == kCodepoint) return std::shared_ptr<const Collation>(collation);
    if (collation_uri == kHtmlAsciiCaseInsensitive) {
      collation->impl_->ascii_case_blind = true;
      return std::shared_ptr<const Collation>(collation);
    }
    // Without a "?" find returns npos and substr takes the whole URI. The two URIs above are
    // matched whole, so they take no parameters.
    std::string_view base = collation_uri.substr(0, collation_uri.find('?'));
    if (base != kUca && base != kSaxon) {
      return common::make_error("XTDE1035", "unknown collation '" + std::string(collation_uri) + "'");
    }
    auto params = uri_parameters(collation_uri);
    if (params.count("lang")) locale = params["lang"];
    if (params.count("strength")) strength = params["strength"];
    // The URI parameter replaces the case_order argument. Both literals have static storage, so
    // the view stays valid once params is gone.
    if (params.count("caseFirst")) case_order = params["caseFirst"] == "upper" ? "upper-first" : "lower-first";
    if (locale.empty()) locale = "root";
  } else if (locale.empty()) {
    return std::shared_ptr<const Collation>(collation);
  }
  UErrorCode status = U_ZERO_ERROR;
  // Both ICU calls share status: a malformed language tag sets it, and createInstance then gives
  // no collator.
  std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::forLanguageTag(locale, status), status));
  if (U_FAILURE(status) || !c) {
    // Reset first, because ICU functions do nothing when they are entered with a failure status.
    status = U_ZERO_ERROR;
    c.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !c) return std::shared_ptr<const Collation>(collation);
  }
  // At primary strength "a", "A" and "á" are equal; secondary tells the accent apart, and tertiary
  // the case as well.
  if (strength == "primary" || strength == "1") c->setStrength(icu::Collator::PRIMARY);
  else if (strength == "secondary" || strength == "2") c->setStrength(icu::Collator::SECONDARY);
  else c->setStrength(icu::Collator::TERTIARY);
  if (case_order == "upper-first") c->setAttribute(UCOL_CASE_FIRST, UCOL_UPPER_FIRST, status);
  else if (case_order == "lower-first") c->setAttribute(UCOL_CASE_FIRST, UCOL_LOWER_FIRST, status);
  collation->impl_->collator = std::move(c);
  return std::shared_ptr<const Collation>(collation);
}

int Collation::compare(std::string_view a, std::string_view b) const {
  if (impl_->ascii_case_blind) return ascii_case_blind_compare(a, b);
  if (!impl_->collator) return codepoint_compare(a, b);
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult r = impl_->collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                                    icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
  if (U_FAILURE(status)) return codepoint_compare(a, b);
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

}  // namespace xslt
