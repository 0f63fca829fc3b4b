// Every XPath expression and pattern written in the two official validation stylesheets
// must compile: a static error in any one of them would stop the XSLT engine before the
// first invoice. Compiling them here, with each element's own namespaces in scope, points
// at the failing expression directly.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "xml/loader.h"
#include "xpath/expression.h"
#include "xpath/function_library.h"
#include "xpath/pattern.h"

namespace {

// Attributes of XSLT instructions holding an expression, and those holding a pattern.
constexpr std::string_view kExpressionAttributes[] = {"test",     "select",         "use",
                                                      "group-by", "group-adjacent", "value"};
constexpr std::string_view kPatternAttributes[] = {"match", "count", "from", "group-starting-with",
                                                   "group-ending-with"};

bool contains(const auto& names, std::string_view name) {
  for (std::string_view n : names)
    if (n == name) return true;
  return false;
}

// The XSLT functions the stylesheets may call. Only their names and arities matter to a
// compile-only check; the bodies are never run.
const xpath::FunctionLibrary& xslt_function_stubs() {
  static const xpath::FunctionLibrary library = [] {
    xpath::FunctionLibrary lib;
    auto stub = [&lib](std::string_view local, int min_arity, int max_arity) {
      xpath::FunctionDef def;
      def.name = xml::name_pool().name(xml::kFnNs, local);
      def.min_arity = min_arity;
      def.max_arity = max_arity;
      def.params.assign(static_cast<size_t>(max_arity),
                        xpath::SequenceType{{}, xpath::Occurrence::ZeroOrMore});
      def.result.occurrence = xpath::Occurrence::ZeroOrMore;
      def.body = [](xpath::CallContext&,
                    std::vector<xpath::Sequence>&) -> common::Result<xpath::Sequence> {
        return xpath::Sequence();
      };
      lib.add(std::move(def));
    };
    stub("current", 0, 0);
    stub("key", 2, 3);
    stub("document", 1, 2);
    stub("format-number", 2, 3);
    stub("generate-id", 0, 1);
    stub("system-property", 1, 1);
    stub("unparsed-text", 1, 2);
    stub("current-group", 0, 0);
    stub("current-grouping-key", 0, 0);
    stub("regex-group", 1, 1);
    return lib;
  }();
  return library;
}

// Expanded name of a QName-valued attribute (xsl:variable/@name), with the namespaces
// in scope at its element; unprefixed names are in no namespace.
xml::NameId variable_name(const xml::Node& element, std::string_view lexical) {
  auto colon = lexical.find(':');
  if (colon == std::string_view::npos) return xml::name_pool().name("", lexical);
  auto uri = element.lookup_namespace(lexical.substr(0, colon));
  return xml::name_pool().name(uri ? *uri : std::string_view(), lexical.substr(colon + 1));
}

struct CompileCounts {
  size_t expressions = 0;
  size_t patterns = 0;
  std::vector<std::string> failures;  // "xsl:when/@test: XPST0017 ... in `text`"
};

CompileCounts compile_all(const xml::Document& sheet) {
  const xml::NameId name_attribute = xml::name_pool().name("", "name");
  std::vector<xml::Node> elements;
  for (uint32_t i = 0; i < sheet.size(); ++i)
    if (xml::Node node(&sheet, i); node.is(xml::NodeKind::Element)) elements.push_back(node);

  // Any variable or parameter declared anywhere in the stylesheet is accepted wherever it
  // is referenced: scoping is the XSLT compiler's business, not this check's.
  std::unordered_map<xml::NameId, uint32_t> variables;
  for (const xml::Node& element : elements) {
    if (element.namespace_uri() != xml::kXsltNs) continue;
    if (element.local_name() != "variable" && element.local_name() != "param") continue;
    xml::NameId name = variable_name(element, element.attribute(name_attribute).value());
    variables.emplace(name, static_cast<uint32_t>(variables.size()));
  }

  CompileCounts counts;
  for (const xml::Node& element : elements) {
    if (element.namespace_uri() != xml::kXsltNs) continue;
    xpath::StaticContext context;
    context.resolve_prefix = [element](std::string_view prefix) -> std::optional<std::string> {
      if (prefix.empty()) return std::nullopt;
      auto uri = element.lookup_namespace(prefix);
      return uri ? std::optional<std::string>(*uri) : std::nullopt;
    };
    context.resolve_variable = [&variables](xml::NameId name) -> std::optional<xpath::VariableRef> {
      auto found = variables.find(name);
      if (found == variables.end()) return std::nullopt;
      return xpath::VariableRef{xpath::VariableRef::Kind::Global, found->second};
    };
    context.host_functions = &xslt_function_stubs();
    context.base_uri = sheet.base_uri();
    uint32_t next_free_slot = 0;
    context.next_free_slot = &next_free_slot;

    for (uint32_t a = 0; a < element.attribute_count(); ++a) {
      xml::Node attribute = element.attribute_at(a);
      if (!attribute.namespace_uri().empty()) continue;
      std::string_view local = attribute.local_name();
      std::string_view text = attribute.value();
      std::optional<common::Error> error;
      if (contains(kExpressionAttributes, local)) {
        ++counts.expressions;
        if (auto compiled = xpath::Expression::compile(text, context); !compiled)
          error = compiled.error();
      } else if (contains(kPatternAttributes, local)) {
        ++counts.patterns;
        if (auto compiled = xpath::Pattern::compile(text, context); !compiled)
          error = compiled.error();
      }
      if (error)
        counts.failures.push_back(element.qualified_name() + "/@" + std::string(local) + ": " +
                                  error->code + " " + error->message + " in `" + std::string(text) +
                                  "`");
    }
  }
  return counts;
}

class OfficialStylesheetExpressions : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(xml::initialize_xml_library().ok()); }
};

TEST_P(OfficialStylesheetExpressions, AllCompileWithoutStaticError) {
  std::string path = std::string(EICK_SHARED_DIR) + "/en16931/xslt/" + GetParam();
  auto sheet = xml::load_file(path);
  ASSERT_TRUE(sheet.ok()) << path << ": " << sheet.error().code << " " << sheet.error().message;

  CompileCounts counts = compile_all(**sheet);
  std::cout << GetParam() << ": " << counts.expressions << " expressions, " << counts.patterns
            << " patterns compiled, " << counts.failures.size() << " failed\n";
  // The stylesheets are large; a loader or walker fault that finds nothing must not pass.
  EXPECT_GT(counts.expressions, 1000u);
  EXPECT_GT(counts.patterns, 100u);
  EXPECT_TRUE(counts.failures.empty()) << counts.failures.size() << " failed to compile";
  constexpr size_t kShown = 40;  // enough to see the pattern of a fault without flooding the log
  for (size_t i = 0; i < counts.failures.size() && i < kShown; ++i)
    ADD_FAILURE() << counts.failures[i];
}

INSTANTIATE_TEST_SUITE_P(Official, OfficialStylesheetExpressions,
                         ::testing::Values("EN16931-CII-validation.xslt",
                                           "EN16931-UBL-validation.xslt"),
                         [](const auto& info) { return std::string(info.param).substr(8, 3); });

}  // namespace
