/*
 * Turns the outcome of a failed test into a short label, so that failures with the same cause can
 * be grouped. failure_cause looks at crash and timeout first, then at known_gap, then at the
 * wording of the reason, and returns at the first match, so the order of the checks decides when a
 * reason fits several. The checks rely on the exact wording of the reasons.
 */
#include "failure_cause.h"

#include <string_view>

namespace xslt30 {
namespace {

// The word after a marker in the reason ("unexpected error XTSE0010 ...").
std::string word_after(const std::string& text, std::string_view marker) {
  size_t at = text.find(marker);
  if (at == std::string::npos) return "";
  size_t b = at + marker.size();
  size_t e = text.find_first_of(" ;,|)", b);
  return text.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// Gaps the engine knows of, recognised by test set and reason.
std::string known_gap(const std::string& set, const std::string& r) {
  auto has = [&r](std::string_view s) { return r.find(s) != std::string::npos; };
  if (set == "regex-syntax-xslt20" && has("FORX0002")) {
    return "XPath 3.0 regex syntax accepted in 2.0 stylesheets, as the reference processor does";
  }
  if (has("expected error XTSE0340")) return "XSLT 3.0 pattern accepted where a 2.0-only test expects XTSE0340";
  // These sets get this label for whatever reason is left at this point, so the checks below do
  // not apply to them.
  if (set == "match" || set == "mode" || set == "try" || set == "expand-text") return "owned area: " + set;
  if (has("unsupported collation") || has("unknown collation")) return "collation not supported";
  if (has("XPST0010")) return "namespace axis not supported";
  if (has("XPST0003 unexpected character '!'") || has("found '|'") || has("found '{'")) {
    return "XPath 3.0 syntax (!, ||, Q{}) not supported";
  }
  return "";
}

}  // namespace

std::string failure_cause(const std::string& test_set, const suite::TestOutcome& o) {
  const std::string& r = o.reason;
  if (o.status == suite::Status::Crashed) return "crash";
  if (o.status == suite::Status::TimedOut) return "timeout";
  if (std::string gap = known_gap(test_set, r); !gap.empty()) return gap;
  std::string_view reason = r;
  // known_gap has searched the full reason, but some checks below compare from its start, so the 8
  // characters of this prefix must go first.
  if (reason.rfind("any-of: ", 0) == 0) reason.remove_prefix(8);
  std::string rest(reason);
  if (rest.rfind("unexpected error ", 0) == 0) {
    std::string code = word_after(rest, "unexpected error ");
    // Static errors (compile time) and dynamic ones show what the engine lacks.
    size_t colon = rest.find(' ', 17 + code.size());
    // The 17 above is the length of "unexpected error ". For "unexpected error XPTY0004 bad item;
    // expected error XTSE0010" the code ends at 25, detail is cut to "bad item", and the label is
    // "raises XPTY0004: bad item".
    std::string detail = colon == std::string::npos ? "" : rest.substr(colon + 1, 60);
    if (size_t cut = detail.find("; expected"); cut != std::string::npos) detail.resize(cut);
    return "raises " + code + (detail.empty() ? "" : ": " + detail);
  }
  if (rest.rfind("expected error ", 0) == 0) return "no error, expected " + word_after(rest, "expected error ");
  if (rest.find("needs a serializer") != std::string::npos) return "needs a serializer";
  if (rest.find("assert-result-document") != std::string::npos) return "secondary result documents";
  if (rest.find("initial-function") != std::string::npos) return "initial-function";
  if (rest.find("assert-message") != std::string::npos) return "message mismatch";
  if (rest.find("assertion raised") != std::string::npos) return "assertion raised " + word_after(rest, "assertion raised ");
  if (rest.find("serialised as") != std::string::npos) return "wrong result tree";
  if (rest.rfind("got ", 0) == 0) return "wrong result";
  // A reason that fits no check becomes its own label, cut to 60 characters.
  return rest.substr(0, 60);
}

}  // namespace xslt30
