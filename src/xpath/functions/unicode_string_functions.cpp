/*
 * Adds case mapping and Unicode normalization to a FunctionLibrary. Pure ASCII text is handled
 * directly on its bytes; other text is converted to a UTF-16 ICU string, transformed and converted
 * back to UTF-8. case_mapped first looks for text it can return as it is and leaves the rest to
 * change_case, while normalize_unicode settles the requested form before it looks at the text.
 */
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "xpath/functions/function_helpers.h"
#include "xpath/functions/register.h"

namespace xpath::functions {

using Args = std::vector<Sequence>;
using common::Result;

namespace {

bool is_ascii(std::string_view s) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass as
  // ASCII.
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Full Unicode case mapping (one character may become several: "ß" -> "SS"), with an
// ASCII fast path for the common case.
std::string change_case(std::string_view s, bool upper) {
  if (is_ascii(s)) {
    std::string out(s);
    for (char& c : out) {
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  }
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  if (upper) {
    // The root locale keeps the result independent of the machine's default locale; under Turkish
    // rules, for example, i would not become I.
    u.toUpper(icu::Locale::getRoot());
  } else {
    u.toLower(icu::Locale::getRoot());
  }
  std::string out;
  u.toUTF8String(out);
  return out;
}

// upper-case / lower-case of an xs:string? argument: ASCII text that has no letter to
// change (codes, identifiers already in the wanted case) is the result as it is.
Sequence case_mapped(Sequence& arg, bool upper) {
  std::string_view s = string_or_empty(arg);
  const char first = upper ? 'a' : 'A';
  // Any non-ASCII byte ends the shortcut, even if the character has no case, because only ICU can
  // tell. For upper-case the range is a to z, so "AB-12" passes and "Ab-12" does not.
  const bool unchanged = std::all_of(s.begin(), s.end(), [first](char c) {
    return static_cast<unsigned char>(c) < 0x80 && !(c >= first && c <= first + 25);
  });
  if (unchanged) return unchanged_string_result(arg);
  return string_result(change_case(s, upper));
}

Result<Sequence> normalize_unicode(std::string_view s, std::string_view form_arg) {
  // The form name is matched without regard to case or surrounding whitespace: " nfc " selects
  // NFC. A name that is blank after trimming asks for no normalization.
  std::string form = normalize_space(form_arg);
  for (char& c : form)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  if (form.empty()) return string_result(std::string(s));
  // ICU calls do nothing once status holds a failure, so the single check after normalizing also
  // covers getting the instance. The instances belong to ICU and must not be deleted.
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = nullptr;
  if (form == "NFC")
    normalizer = icu::Normalizer2::getNFCInstance(status);
  else if (form == "NFD")
    normalizer = icu::Normalizer2::getNFDInstance(status);
  else if (form == "NFKC")
    normalizer = icu::Normalizer2::getNFKCInstance(status);
  else if (form == "NFKD")
    normalizer = icu::Normalizer2::getNFKDInstance(status);
  else
    return common::make_error("FOCH0003", "unsupported normalization form " + form);
  // Comes after the form is resolved so that an unsupported form is an error even for ASCII text.
  if (is_ascii(s)) return string_result(std::string(s));  // ASCII is invariant under every form
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  icu::UnicodeString normalized = normalizer ? normalizer->normalize(u, status) : u;
  if (U_FAILURE(status)) return common::make_error("FOCH0003", "normalization failed");
  std::string out;
  normalized.toUTF8String(out);
  return string_result(std::move(out));
}

}  // namespace

void register_unicode_string_functions(FunctionLibrary& lib) {
  const SequenceType string = one(AtomicType::String);
  const SequenceType optional_string = optional(AtomicType::String);
  define(lib, "upper-case", 1, 1, {optional_string}, string,
         [](CallContext&, Args& args) -> Result<Sequence> { return case_mapped(args[0], true); });
  define(lib, "lower-case", 1, 1, {optional_string}, string,
         [](CallContext&, Args& args) -> Result<Sequence> { return case_mapped(args[0], false); });
  define(lib, "normalize-unicode", 1, 2, {optional_string, string}, string,
         [](CallContext&, Args& args) -> Result<Sequence> {
           return normalize_unicode(string_or_empty(args[0]),
                                    args.size() > 1 ? string_or_empty(args[1]) : "NFC");
         });
}

}  // namespace xpath::functions
