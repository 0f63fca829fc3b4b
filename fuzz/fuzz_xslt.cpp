// Arbitrary bytes as a stylesheet: parsed, compiled and applied to a small document.
// Imports and includes resolve beside a base URI that holds no files.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "xml/loader.h"
#include "xslt/stylesheet.h"

namespace {

constexpr const char* kSource =
    R"(<inv xmlns:c="urn:c" id="i1"><c:line n="1"><c:amt>10.50</c:amt><c:note>a b</c:note></c:line>)"
    R"(<c:line n="2"><c:amt>-5.5</c:amt></c:line><!-- remark --><?pi data?><text>hello</text></inv>)";

xml::DocumentPtr& source() {
  static xml::DocumentPtr doc;
  return doc;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)xml::initialize_xml_library();
  auto doc = xml::parse_string(kSource, "file:///nonexistent-fuzz-dir/in.xml");
  if (!doc.ok()) __builtin_trap();
  source() = std::move(doc).value();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto sheet_doc = xml::parse_string(text, "file:///nonexistent-fuzz-dir/sheet.xsl");
  if (!sheet_doc.ok()) return 0;
  auto sheet = xslt::Stylesheet::compile(*sheet_doc);
  if (!sheet.ok()) return 0;
  xslt::TransformLimits limits;
  limits.max_template_depth = 200;
  // Rules that apply themselves many times per node run for minutes on the small source.
  limits.work_limit = 100000;
  (void)sheet->transform(source(), limits);
  return 0;
}
