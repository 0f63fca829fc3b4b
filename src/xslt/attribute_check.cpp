#include "xslt/attribute_check.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace xslt {

namespace {

using Names = std::unordered_set<std::string_view>;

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
  static const Names names = {"version", "exclude-result-prefixes", "extension-element-prefixes",
                              "xpath-default-namespace", "default-collation", "use-when", "expand-text",
                              "visibility", "streamable", "cache", "new-each-time", "on-empty", "on-non-empty"};
  return names;
}

}  // namespace

common::Status check_xslt_attributes(const xml::Node& element) {
  const auto& table = allowed_attributes();
  auto it = table.find(element.local_name());
  if (it == table.end()) return common::Status::success();  // unknown or unchecked elements
  for (uint32_t i = 0; i < element.attribute_count(); ++i) {
    xml::Node a = element.attribute_at(i);
    if (!a.namespace_uri().empty()) continue;
    std::string_view name = a.local_name();
    if (it->second.count(name) || common_attributes().count(name)) continue;
    return common::make_error("XTSE0090", "xsl:" + std::string(element.local_name()) + " has no attribute '" +
                                              std::string(name) + "'");
  }
  return common::Status::success();
}

}  // namespace xslt
