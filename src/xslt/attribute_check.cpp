/*
 * Checks one XSLT element: the names of its attributes, then the form of their values, then the
 * rules between attributes, and last its content through check_xslt_content. The first problem
 * found ends the check and is returned as an error with its XSLT code. The rules are written as
 * tables of strings, which are turned once into interned ids so that the loop over attributes
 * compares integers. Values are read as text only for names flagged as having a fixed form.
 */
#include "xslt/attribute_check.h"
#include "xslt/collation.h"

#include "xslt/content_check.h"
#include "common/whitespace.h"
#include "xml/name_pool.h"
#include "xpath/functions/name_chars.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace xslt {

namespace {

using Names = std::unordered_set<std::string_view>;

// Maps an element's local name to the attributes it takes beyond the common ones. A row with an
// empty set, such as choose, still has its attributes and content checked; an element without a
// row skips both, because check_xslt_attributes returns early for it. So a new instruction needs a
// row here even when it has no attributes of its own.
const std::unordered_map<std::string_view, Names>& allowed_attributes() {
  static const std::unordered_map<std::string_view, Names> table = {
      {"stylesheet", {"id", "default-validation", "input-type-annotations", "default-mode"}},
      {"transform", {"id", "default-validation", "input-type-annotations", "default-mode"}},
      {"import", {"href"}},
      {"include", {"href"}},
      {"template", {"match", "name", "priority", "mode", "as"}},
      {"param", {"name", "select", "as", "required", "tunnel"}},
      {"variable", {"name", "select", "as"}},
      {"with-param", {"name", "select", "as", "tunnel"}},
      {"function", {"name", "as", "override"}},
      {"key", {"name", "match", "use", "collation"}},
      {"attribute-set", {"name", "use-attribute-sets"}},
      {"decimal-format",
       {"name", "decimal-separator", "grouping-separator", "infinity", "minus-sign", "NaN", "percent", "per-mille",
        "zero-digit", "digit", "pattern-separator"}},
      {"namespace-alias", {"stylesheet-prefix", "result-prefix"}},
      {"strip-space", {"elements"}},
      {"preserve-space", {"elements"}},
      {"output",
       {"name", "method", "byte-order-mark", "cdata-section-elements", "doctype-public", "doctype-system", "encoding",
        "escape-uri-attributes", "include-content-type", "indent", "media-type", "normalization-form",
        "omit-xml-declaration", "standalone", "undeclare-prefixes", "use-character-maps", "version"}},
      {"character-map", {"name", "use-character-maps"}},
      {"output-character", {"character", "string"}},
      {"import-schema", {"namespace", "schema-location"}},
      {"apply-templates", {"select", "mode"}},
      {"call-template", {"name"}},
      {"apply-imports", {}},
      {"next-match", {}},
      {"for-each", {"select"}},
      {"for-each-group",
       {"select", "group-by", "group-adjacent", "group-starting-with", "group-ending-with", "collation"}},
      {"sort", {"select", "lang", "order", "collation", "stable", "case-order", "data-type"}},
      {"if", {"test"}},
      {"choose", {}},
      {"when", {"test"}},
      {"otherwise", {}},
      {"sequence", {"select"}},
      {"value-of", {"select", "separator", "disable-output-escaping"}},
      {"text", {"disable-output-escaping"}},
      {"element", {"name", "namespace", "inherit-namespaces", "use-attribute-sets", "type", "validation"}},
      {"attribute", {"name", "namespace", "select", "separator", "type", "validation"}},
      {"namespace", {"name", "select"}},
      {"comment", {"select"}},
      {"processing-instruction", {"name", "select"}},
      {"document", {"validation", "type"}},
      {"copy", {"copy-namespaces", "inherit-namespaces", "use-attribute-sets", "type", "validation"}},
      {"copy-of", {"select", "copy-namespaces", "type", "validation"}},
      {"number",
       {"value", "select", "level", "count", "from", "format", "lang", "letter-value", "ordinal",
        "grouping-separator", "grouping-size"}},
      {"message", {"select", "terminate", "error-code"}},
      {"try", {"select", "rollback-output"}},
      {"catch", {"errors", "select"}},
      {"mode",
       {"name", "streamable", "use-accumulators", "on-no-match", "on-multiple-match", "warning-on-no-match",
        "warning-on-multiple-match", "typed", "visibility"}},
      {"analyze-string", {"select", "regex", "flags"}},
      {"matching-substring", {}},
      {"non-matching-substring", {}},
      {"perform-sort", {"select"}},
      {"fallback", {}},
  };
  return table;
}

// Attributes every XSLT element takes, and attributes of later XSLT versions that the
// reference processor accepts in 2.0 stylesheets.
const Names& common_attributes() {
  // A name listed here passes on every element of the table above, whether or not the element's
  // own row has it: streamable is accepted on xsl:if as well as on xsl:mode.
  static const Names names = {"version", "exclude-result-prefixes", "extension-element-prefixes",
                              "xpath-default-namespace", "default-collation", "use-when", "expand-text",
                              "visibility", "streamable", "cache", "new-each-time", "on-empty", "on-non-empty"};
  return names;
}

// Returns a view into the same characters, so the result must not outlive the argument's buffer.
// Input of whitespace alone gives an empty view, which is what ends the token loops below.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && common::is_xml_whitespace(s.front())) s.remove_prefix(1);
  while (!s.empty() && common::is_xml_whitespace(s.back())) s.remove_suffix(1);
  return s;
}

// Mode and template names are ASCII nearly always: those are checked here without
// decoding; anything else goes to the full test.
bool is_ncname(std::string_view s) {
  // By byte: 1 may start a name, 2 may only continue one, 3 is not ASCII.
  static constexpr auto kKind = [] {
    // Bytes left at 0, such as the space, the colon and '#', may not stand anywhere in a name.
    std::array<uint8_t, 256> kind{};
    for (int c = 'A'; c <= 'Z'; ++c) kind[c] = 1;
    for (int c = 'a'; c <= 'z'; ++c) kind[c] = 1;
    kind['_'] = 1;
    for (int c = '0'; c <= '9'; ++c) kind[c] = 2;
    kind['-'] = 2;
    kind['.'] = 2;
    // Covers lead and continuation bytes of UTF-8 alike, so one such byte anywhere is enough to
    // send the whole name to the decoding test.
    for (int c = 0x80; c < 0x100; ++c) kind[c] = 3;
    return kind;
  }();
  // Judges the first byte only: the empty string, "1a" and "-a" start out as invalid, and the loop
  // below can turn a valid name invalid but never the reverse.
  bool valid = !s.empty() && kKind[static_cast<unsigned char>(s[0])] == 1;
  for (char c : s) {
    uint8_t k = kKind[static_cast<unsigned char>(c)];
    // The loop does not stop at a bad ASCII byte, and this test does not look at valid: a name
    // whose first character is not ASCII starts as invalid above, yet gets its answer from the
    // full test.
    if (k == 3) return xpath::functions::is_ncname(s);
    if (k == 0) valid = false;
  }
  return valid;
}

// Takes three forms: local, prefix:local and Q{uri}local. The first colon splits the name, so
// a:b:c fails because b:c is no NCName. This is a test of form only: the URI between the braces is
// not looked at, and no prefix is resolved.
bool is_qname(std::string_view s) {
  if (s.rfind("Q{", 0) == 0) {
    size_t close = s.find('}');
    return close != std::string_view::npos && is_ncname(s.substr(close + 1));
  }
  size_t colon = s.find(':');
  if (colon == std::string_view::npos) return is_ncname(s);
  return is_ncname(s.substr(0, colon)) && is_ncname(s.substr(colon + 1));
}

// These few-name sets are asked about every checked attribute: a scan that compares
// lengths first costs less than hashing the name.
template <size_t N>
bool listed(const std::string_view (&names)[N], std::string_view name) {
  for (std::string_view n : names)
    if (n.size() == name.size() && n == name) return true;
  return false;
}

// Attributes whose value is yes or no (XSLT 3.0 also takes true/false and 1/0).
bool is_boolean_attribute(std::string_view element, std::string_view name) {
  static constexpr std::string_view names[] = {"tunnel", "required", "override", "stable", "copy-namespaces",
                                               "inherit-namespaces", "undeclare-prefixes"};
  // Leaves out xsl:output, whose undeclare-prefixes therefore does not go through the yes/no test.
  return listed(names, name) && !(element == "output" || element == "result-document");
}

// Elements whose name attribute is a QName written literally.
bool names_with_qname(std::string_view element) {
  // xsl:element and xsl:attribute have a name too, but theirs is a value template known only at
  // run time, so they are not listed.
  static constexpr std::string_view names[] = {"template", "variable",       "param", "with-param", "function",
                                               "attribute-set", "key", "decimal-format", "mode", "character-map"};
  return listed(names, element);
}

// Names in the namespaces of XSLT, XML, XML Schema and the function libraries belong
// to the languages.
bool in_reserved_namespace(const xml::Node& element, std::string_view qname) {
  std::string_view uri;
  if (qname.rfind("Q{", 0) == 0) {
    // In Q{u}n the closing brace is at 3, so the URI starts at 2 and has length 3 - 2 = 1. The
    // brace is known to be there because check_attribute_value calls is_qname first.
    uri = qname.substr(2, qname.find('}') - 2);
  } else {
    size_t colon = qname.find(':');
    // A name without a prefix is in no namespace here; the default namespace is not consulted.
    if (colon == std::string_view::npos) return false;
    std::optional<std::string_view> bound = element.lookup_namespace(qname.substr(0, colon));
    // An unbound prefix is not reported at this point; the name just counts as not reserved.
    if (!bound) return false;
    uri = *bound;
  }
  static const Names reserved = {xml::kXsltNs,
                                 xml::kFnNs,
                                 xml::kXmlNs,
                                 xml::kXsNs,
                                 xml::kXsiNs,
                                 "http://www.w3.org/2005/xpath-functions/math",
                                 "http://www.w3.org/2005/xpath-functions/map",
                                 "http://www.w3.org/2005/xpath-functions/array"};
  return reserved.count(uri) != 0;
}

// Resolves the name in the same way as in_reserved_namespace, but an unprefixed name or an unbound
// prefix yields an empty URI and so counts as outside.
bool outside_xslt_namespace(const xml::Node& element, std::string_view qname) {
  size_t colon = qname.find(':');
  std::string_view uri = qname.rfind("Q{", 0) == 0 ? qname.substr(2, qname.find('}') - 2)
                         : colon == std::string_view::npos
                             ? std::string_view()
                             : element.lookup_namespace(qname.substr(0, colon)).value_or(std::string_view());
  return uri != xml::kXsltNs;
}

// The callers pass the value untrimmed, so that the message quotes the attribute as it stands in
// the stylesheet.
common::Error bad_value(const xml::Node& element, std::string_view name, std::string_view value) {
  return common::make_error("XTSE0020", "xsl:" + std::string(element.local_name()) + ": invalid " +
                                            std::string(name) + "=\"" + std::string(value) + "\"");
}

// A template's modes: QNames, #default or #unnamed, each once, or #all alone (XTSE0550).
common::Status check_template_modes(const xml::Node& element, std::string_view raw) {
  std::vector<std::string_view> modes;
  // Each round trims the rest and cuts one token at the next whitespace, so " a  #default " gives
  // "a" and "#default". The tokens are views into raw and copy nothing.
  for (std::string_view rest = raw; !(rest = trimmed(rest)).empty();) {
    size_t end = 0;
    while (end < rest.size() && !common::is_xml_whitespace(rest[end])) ++end;
    modes.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  auto fail = [&] {
    return common::make_error("XTSE0550", "xsl:template: invalid mode list \"" + std::string(raw) + "\"");
  };
  // An attribute that is present must name at least one mode: an empty or blank value is an error,
  // not the default mode.
  if (modes.empty()) return fail();
  for (size_t i = 0; i < modes.size(); ++i) {
    std::string_view m = modes[i];
    // The conditional binds more loosely than && and ||, so this reads as two cases: #all fails
    // unless it is alone, and any other token fails when it is neither keyword nor QName.
    if (m == "#all" ? modes.size() > 1 : m != "#default" && m != "#unnamed" && !is_qname(m)) return fail();
    // Compares with the tokens before this one, as written and with their prefixes: "a b a" fails
    // when i is 2 and j is 0. Mode lists are short, so the pairwise scan needs no set.
    for (size_t j = 0; j < i; ++j) {
      if (modes[j] == m) return fail();
    }
  }
  return common::Status::success();
}

// Another declaration of the same name beside this one.
bool has_namesake(const xml::Node& element) {
  xml::Node parent = element.parent();
  if (!parent) return false;
  // Interned once, since the lookup by string would otherwise be repeated for each declaration.
  static const xml::NameId kName = xml::name_pool().name("", "name");
  xml::Node own = element.attribute(kName);
  // A missing name counts as the empty string here and in the loop below, so two unnamed
  // declarations under one parent are namesakes.
  std::string_view name = own ? trimmed(own.value()) : std::string_view();
  for (xml::Node c = parent.first_child(); c; c = c.next_sibling()) {
    // Compares the full names of the elements, so a sibling with the same local name in another
    // namespace is passed over.
    if (c == element || !c.is(xml::NodeKind::Element) || c.name() != element.name()) continue;
    xml::Node other = c.attribute(kName);
    if ((other ? trimmed(other.value()) : std::string_view()) == name) return true;
  }
  return false;
}

// Rules between attributes of one element.
common::Status check_attribute_combinations(const xml::Node& element) {
  std::string_view local = element.local_name();
  auto has = [&](std::string_view n) { return bool(element.attribute(xml::name_pool().name("", n))); };
  // Takes the attribute's value without testing that the attribute exists, so a call must come
  // after has() has answered true for the same name.
  auto value = [&](std::string_view n) { return element.attribute(xml::name_pool().name("", n)).value(); };
  // value supplies the number directly, while the other four choose or count nodes, so the two
  // ways exclude each other.
  if (local == "number" && has("value") && (has("count") || has("from") || has("level") || has("select"))) {
    return common::make_error("XTSE0975", "xsl:number with value takes no select, count, from or level");
  }
  if (local == "param" && has("required")) {
    // A parameter that must be supplied has no default value.
    std::string_view v = trimmed(value("required"));
    // Elements and text that is not blank make a default value. Comments, processing instructions
    // and whitespace used for indentation do not, so a required parameter may still contain them.
    bool has_content = false;
    for (xml::Node c = element.first_child(); c && !has_content; c = c.next_sibling()) {
      has_content = c.is(xml::NodeKind::Element) || (c.is(xml::NodeKind::Text) && !trimmed(c.value()).empty());
    }
    // required="no" may stand beside a default value; only the three spellings of yes clash with
    // one.
    if ((v == "yes" || v == "true" || v == "1") && (has("select") || has_content)) {
      return common::make_error("XTSE0010", "xsl:param: a required parameter takes no default value");
    }
  }
  if (local == "sort" && has("stable")) {
    // Stability belongs to the whole sort, so only its first key says it.
    for (xml::Node p = element.previous_sibling(); p; p = p.previous_sibling()) {
      // Walks back over the earlier siblings, so stable on the first key finds no xsl:sort before
      // it and passes.
      if (p.is(xml::NodeKind::Element) && p.namespace_uri() == xml::kXsltNs && p.local_name() == "sort") {
        return common::make_error("XTSE1017", "xsl:sort: only the first sort key may say stable");
      }
    }
  }
  if (local == "decimal-format" && !has_namesake(element)) {
    // Each picture character has one role (formats declared in parts are left to the merge).
    static const std::pair<std::string_view, std::string_view> kRoles[] = {
        {"decimal-separator", "."}, {"grouping-separator", ","}, {"percent", "%"},         {"per-mille", "\u2030"},
        {"zero-digit", "0"},        {"digit", "#"},              {"pattern-separator", ";"}};
    std::vector<std::string_view> used;
    for (const auto& [role, fallback] : kRoles) {
      // A role that is not set keeps its default character and can clash too. With only
      // grouping-separator="." given, used already holds the default decimal separator "." and the
      // check fails; with decimal-separator="," given as well, the two characters are merely
      // swapped and pass.
      std::string_view c = has(role) ? value(role) : fallback;
      if (std::find(used.begin(), used.end(), c) != used.end()) {
        return common::make_error("XTSE1300", "xsl:decimal-format: one character in two roles");
      }
      used.push_back(c);
    }
  }
  return common::Status::success();
}

// The values of attributes with a fixed form. The names looked at here are listed again
// in InternedTables (kValueChecked): attributes not listed there skip this call.
common::Status check_attribute_value(const xml::Node& element, std::string_view name, std::string_view raw) {
  std::string_view local = element.local_name();
  // Single values are judged trimmed, so " yes " counts as yes. The raw text is kept for messages
  // and for the list checks, which do their own trimming.
  std::string_view value = trimmed(raw);
  // xsl:sort takes its attributes as value templates.
  if (is_boolean_attribute(local, name) && !(local == "sort" && value.find('{') != std::string_view::npos)) {
    static constexpr std::string_view booleans[] = {"yes", "no", "true", "false", "1", "0"};
    // The six spellings must match exactly, so "YES" or an empty value is refused.
    if (!listed(booleans, value)) return bad_value(element, name, raw);
    // Function parameters are always required: the attribute may only say so.
    if (name == "required" && local == "param" && element.parent() && element.parent().local_name() == "function" &&
        element.parent().namespace_uri() == xml::kXsltNs && value != "yes" && value != "true" && value != "1") {
      return common::make_error("XTSE0090", "xsl:function parameters cannot be optional");
    }
    // Only template parameters tunnel.
    if (name == "tunnel" && (value == "yes" || value == "true" || value == "1") && local == "param") {
      // A parameter of a function or of the whole stylesheet may say tunnel="no" but not yes.
      // xsl:with-param also takes the attribute and is not held to this, as local must be param.
      xml::Node parent = element.parent();
      if (parent && parent.local_name() != "template") return bad_value(element, name, raw);
    }
  }
  const bool qname_name = name == "name" && names_with_qname(local);
  // Has to come before the namespace test below, which cuts the name at its colon or closing brace
  // and relies on a well-formed QName.
  if (qname_name && !is_qname(value)) return bad_value(element, name, raw);
  // xsl:initial-template is the one name the language gives a template of the stylesheet.
  if (qname_name && in_reserved_namespace(element, value) &&
      !(local == "template" && value.substr(value.find_last_of(":}") + 1) == "initial-template" &&
        !outside_xslt_namespace(element, value))) {
    // The exemption above takes the local part after the last colon or brace: in
    // xsl:initial-template the colon is at 3, so it starts at 4. It holds for xsl:template alone,
    // and only if the name resolves to the XSLT namespace, whatever prefix is used.
    return common::make_error("XTSE0080", "xsl:" + std::string(local) + ": the name " + std::string(value) +
                                              " is in a reserved namespace");
  }
  // Validation against a schema is for schema-aware processors.
  if (((name == "validation" || name == "default-validation") && (value == "strict" || value == "lax")) ||
      (name == "type" && local != "sort")) {
    // Other validation values, such as strip, do not end up here, whereas a type attribute is
    // refused whatever its value.
    return common::make_error("XTSE1660", "xsl:" + std::string(local) + ": " + std::string(name) + "=\"" +
                                              std::string(value) + "\" needs a schema-aware processor");
  }
  // An unknown method must carry a namespace, as a method of the processor's own: my:method
  // passes, while a plain word outside the list, such as pdf, fails.
  if (name == "method" && local == "output" && value != "xml" && value != "html" && value != "xhtml" &&
      value != "text" && value != "json" && value != "adaptive" && (!is_qname(value) || value.find(':') == std::string_view::npos)) {
    return common::make_error("XTSE1570", "xsl:output: unknown method '" + std::string(value) + "'");
  }
  if (name == "default-collation") {
    // A list of candidates: the first one known is taken, so at least one must be.
    bool known = false;
    for (std::string_view rest = value; !known && !(rest = trimmed(rest)).empty();) {
      size_t end = 0;
      while (end < rest.size() && !common::is_xml_whitespace(rest[end])) ++end;
      // The loop ends with the first candidate that can be made, so those after it are not looked
      // at. An empty list leaves known false and is an error.
      known = bool(Collation::make(rest.substr(0, end), "", ""));
      rest.remove_prefix(end);
    }
    if (!known) return common::make_error("XTSE0125", "default-collation: no known collation in '" + std::string(value) + "'");
  }
  // TRY returns from this function when the check fails; on success the remaining rules still run.
  if (name == "mode" && local == "template") TRY(check_template_modes(element, raw));
  if (name == "exclude-result-prefixes" && (local == "stylesheet" || local == "transform")) {
    // The last argument picks the rules: false allows #all and gives the codes for excluded
    // prefixes, true gives the one for extension prefixes.
    TRY(check_prefix_list(element, raw, false));
  }
  if (name == "extension-element-prefixes" && (local == "stylesheet" || local == "transform")) {
    TRY(check_prefix_list(element, raw, true));
  }
  // Takes one mode, not a list: "a b" fails as a QName because of the space, and so does #all
  // because of its '#'. #current is allowed here but not on xsl:template.
  if (name == "mode" && local == "apply-templates" && value != "#default" && value != "#current" &&
      value != "#unnamed" && !is_qname(value)) {
    return bad_value(element, name, raw);
  }
  // Also reached by a flagged name that has no rule on this element, such as name on
  // xsl:call-template.
  return common::Status::success();
}

}  // namespace

common::Status check_prefix_list(const xml::Node& element, std::string_view raw, bool extension) {
  for (std::string_view rest = raw; !(rest = trimmed(rest)).empty();) {
    size_t end = 0;
    while (end < rest.size() && !common::is_xml_whitespace(rest[end])) ++end;
    std::string_view prefix = rest.substr(0, end);
    rest.remove_prefix(end);
    // Skips this token only, so prefixes beside #all must still be bound. In an extension list
    // #all goes on as if it were a prefix, finds no binding and fails.
    if (prefix == "#all" && !extension) continue;
    bool is_default = prefix == "#default";
    // #default stands for the default namespace, which is looked up under the empty prefix.
    std::optional<std::string_view> uri = element.lookup_namespace(is_default ? std::string_view() : prefix);
    // An empty URI is what an undeclared default namespace amounts to, so it counts as no binding.
    if (!uri || uri->empty()) {
      const char* code = extension ? "XTSE1430" : is_default ? "XTSE0809" : "XTSE0808";
      return common::make_error(code, std::string(extension ? "extension-element-prefixes" : "exclude-result-prefixes") +
                                          ": no namespace is bound to " + std::string(prefix));
    }
  }
  // An empty or blank list gets here without a round of the loop and is accepted.
  return common::Status::success();
}

namespace {

// The tables above by interned name, built once: every XSLT element of a stylesheet is
// checked, and the lookups by string cost more than the rest of the check.
struct InternedTables {
  // Indexed by the element's local-name StrId: its allowed attribute names, or null for
  // unknown or unchecked elements.
  std::vector<const std::vector<xml::StrId>*> allowed;
  // Owns the lists that allowed points into. A copy of this struct would still point into the
  // original's lists, so the one instance is used by reference.
  std::vector<std::vector<xml::StrId>> storage;
  // Indexed by StrId: 1 for a common attribute, 2 for a name check_attribute_value looks
  // at (values of the others have no fixed form).
  std::vector<uint8_t> flags;
  xml::StrId xslt_ns = 0;

  // Bits, not numbers in a row: a name can carry both, as default-collation does with 1 | 2 = 3,
  // and is then accepted everywhere and has its value checked.
  static constexpr uint8_t kCommon = 1, kValueChecked = 2;

  InternedTables() {
    xml::NamePool& pool = xml::name_pool();
    xslt_ns = pool.intern(xml::kXsltNs);
    const auto& table = allowed_attributes();
    storage.reserve(table.size());
    // Holds positions in storage until all lists are in place; addresses are taken only in the
    // loop after, so growth of storage could not leave them dangling.
    std::vector<std::pair<xml::StrId, size_t>> elements;
    for (const auto& [element, names] : table) {
      std::vector<xml::StrId>& ids = storage.emplace_back();
      for (std::string_view n : names) ids.push_back(pool.intern(n));
      elements.emplace_back(pool.intern(element), storage.size() - 1);
    }
    for (const auto& [id, at] : elements) {
      // Ids index the vector directly, so it grows to the highest one needed: id 40 with 10 slots
      // gives 41, and the new slots are null, meaning not checked.
      if (id >= allowed.size()) allowed.resize(id + 1, nullptr);
      allowed[id] = &storage[at];
    }
    auto flag = [&](std::string_view n, uint8_t f) {
      xml::StrId id = pool.intern(n);
      if (id >= flags.size()) flags.resize(id + 1, 0);
      // Or-ed in, because the second list below repeats names from the common ones and must not
      // wipe their first bit.
      flags[id] |= f;
    };
    for (std::string_view n : common_attributes()) flag(n, kCommon);
    for (std::string_view n : {"tunnel", "required", "override", "stable", "copy-namespaces", "inherit-namespaces",
                               "undeclare-prefixes", "name", "validation", "default-validation", "type", "method",
                               "default-collation", "mode", "exclude-result-prefixes", "extension-element-prefixes"}) {
      flag(n, kValueChecked);
    }
  }
  const std::vector<xml::StrId>* allowed_for(xml::StrId element) const {
    // The pool keeps handing out ids after the tables are built, so an id past the end is normal
    // and means an element without a row.
    return element < allowed.size() ? allowed[element] : nullptr;
  }
  uint8_t flags_of(xml::StrId name) const { return name < flags.size() ? flags[name] : 0; }
};

const InternedTables& interned_tables() {
  // Built at the first check and read-only afterwards, so later calls share it without locking of
  // their own.
  static const InternedTables tables;
  return tables;
}

}  // namespace

// Looks the element up by local name alone, so the caller must already know that it is in the XSLT
// namespace.
common::Status check_xslt_attributes(const xml::Node& element) {
  const InternedTables& tables = interned_tables();
  const xml::NamePool& pool = xml::name_pool();
  const std::vector<xml::StrId>* allowed = tables.allowed_for(pool.local_of(element.name()));
  if (!allowed) return common::Status::success();  // unknown or unchecked elements
  for (uint32_t i = 0; i < element.attribute_count(); ++i) {
    xml::Node a = element.attribute_at(i);
    xml::NameId attribute = a.name();
    xml::StrId ns = pool.ns_of(attribute);
    // Attributes in the XSLT namespace belong on literal result elements only.
    if (ns == tables.xslt_ns) {
      return common::make_error("XTSE0090", "xsl:" + std::string(element.local_name()) + " has no attribute " +
                                                a.qualified_name());
    }
    // Namespace id 0 means no namespace. Attributes in other namespaces are left alone, and the
    // XSLT namespace must be tested before this line or its attributes would be skipped as well.
    if (ns != 0) continue;
    xml::StrId local = pool.local_of(attribute);
    uint8_t flags = tables.flags_of(local);
    // The flag is tested first because it spares the scan; the scan itself compares ids in a short
    // list.
    if ((flags & InternedTables::kCommon) || std::find(allowed->begin(), allowed->end(), local) != allowed->end()) {
      // Values are looked at only once the name is accepted, so a misplaced attribute is reported
      // as unknown and not as having a bad value.
      if (flags & InternedTables::kValueChecked) TRY(check_attribute_value(element, pool.str(local), a.value()));
      continue;
    }
    return common::make_error("XTSE0090", "xsl:" + std::string(element.local_name()) + " has no attribute '" +
                                              std::string(pool.str(local)) + "'");
  }
  // Runs after the loop, so the rules between attributes see only accepted names whose values have
  // passed their own checks.
  TRY(check_attribute_combinations(element));
  return check_xslt_content(element);
}

}  // namespace xslt
