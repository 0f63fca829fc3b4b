// Arbitrary bytes as an XPath expression, compiled and evaluated against a small
// invoice-like document. Any static or dynamic error is fine; crashes and hangs are not.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xml/loader.h"
#include "xpath/expression.h"

namespace {

constexpr const char* kDocument =
    R"(<inv xmlns:c="urn:c" id="i1" date="2024-01-31"><c:line n="1"><c:amt cur="EUR">10.50</c:amt>)"
    R"(<c:note xml:lang="de">a b</c:note></c:line><c:line n="2"><c:amt>-5.5e1</c:amt></c:line>)"
    R"(<!-- remark --><?pi data?><text>hello world</text><empty/></inv>)";

constexpr uint64_t kWorkLimit = 100000;

xml::DocumentPtr& document() {
  static xml::DocumentPtr doc;
  return doc;
}

xpath::StaticContext statics() {
  xpath::StaticContext sc;
  sc.resolve_prefix = [](std::string_view p) -> std::optional<std::string> {
    if (p == "c") return std::string("urn:c");
    if (p == "xs") return std::string(xml::kXsNs);
    if (p == "fn") return std::string(xml::kFnNs);
    return std::nullopt;
  };
  sc.base_uri = "file:///fuzz/expr";
  return sc;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)xml::initialize_xml_library();
  auto doc = xml::parse_string(kDocument, "file:///fuzz/doc.xml");
  if (!doc.ok()) __builtin_trap();
  document() = std::move(doc).value();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto expr = xpath::Expression::compile(text, statics());
  if (!expr.ok()) return 0;
  xpath::DynamicContext dynamic;
  // Nested loops over ranges make a few bytes run for hours; bounded work keeps every
  // input well inside the fuzzer's timeout.
  dynamic.work_limit = kWorkLimit;
  xpath::EvalContext ctx;
  ctx.dynamic = &dynamic;
  ctx.focus = xpath::Focus{xpath::Item(document()->root().first_child()), 1, 1};
  (void)expr->evaluate_string(ctx);
  return 0;
}
