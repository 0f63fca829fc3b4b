// Engine costs behind a validation run that stage_benchmark.cpp does not cover: compiling
// every XPath expression of each official stylesheet on its own (the XPath share of
// stylesheet compilation), and the CII counterparts of its UBL compile and transform
// stages. Transform benchmarks also report how many assertions failed, so a figure
// taken from a wrong result shows up beside the invoice's .expected listing.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "xml/loader.h"
#include "xpath/expression.h"
#include "xpath/function_library.h"
#include "xslt/stylesheet.h"
#include "xslt/xslt_functions.h"

namespace {

const std::string kShared = EICK_SHARED_DIR;
const std::string kUblStylesheet = kShared + "/en16931/xslt/EN16931-UBL-validation.xslt";
const std::string kCiiStylesheet = kShared + "/en16931/xslt/EN16931-CII-validation.xslt";
const std::string kCiiExample = kShared + "/en16931/invoices/cii/examples/CII_example1.xml";
constexpr std::string_view kSvrlNs = "http://purl.oclc.org/dsdl/svrl";

void initialise() {
  static bool done = [] { return xml::initialize_xml_library().ok(); }();
  (void)done;
}

xml::DocumentPtr load_or_skip(benchmark::State& state, const std::string& path) {
  auto doc = xml::load_file(path);
  if (!doc) state.SkipWithError(("cannot load " + path + ": " + doc.error().message).c_str());
  return doc ? *doc : nullptr;
}

const xpath::FunctionLibrary& xslt_functions() {
  static const xpath::FunctionLibrary library = [] {
    xpath::FunctionLibrary lib;
    xslt::register_xslt_functions(lib);
    return lib;
  }();
  return library;
}

// One test/select attribute of an XSLT instruction, with the static context of its
// element: its namespaces, the XSLT functions, and any variable name (the expressions
// are compiled, never run, so binding them all to one global costs nothing).
struct ExpressionSite {
  std::string_view text;
  xpath::StaticContext context;
};

std::vector<ExpressionSite> expression_sites(const xml::Document& sheet) {
  const xml::NameId test = xml::name_pool().name("", "test");
  const xml::NameId select = xml::name_pool().name("", "select");
  std::vector<ExpressionSite> sites;
  for (uint32_t i = 0; i < sheet.size(); ++i) {
    xml::Node element(&sheet, i);
    if (!element.is(xml::NodeKind::Element) || element.namespace_uri() != xml::kXsltNs) continue;
    for (xml::NameId name : {test, select}) {
      xml::Node attribute = element.attribute(name);
      if (!attribute) continue;
      xpath::StaticContext context;
      context.resolve_prefix = [element](std::string_view prefix) -> std::optional<std::string> {
        if (prefix.empty()) return std::nullopt;
        auto uri = element.lookup_namespace(prefix);
        return uri ? std::optional<std::string>(*uri) : std::nullopt;
      };
      context.resolve_variable = [](xml::NameId) -> std::optional<xpath::VariableRef> {
        return xpath::VariableRef{xpath::VariableRef::Kind::Global, 0};
      };
      context.host_functions = &xslt_functions();
      context.base_uri = sheet.base_uri();
      sites.push_back({attribute.value(), std::move(context)});
    }
  }
  return sites;
}

void BM_CompileAllExpressions(benchmark::State& state, const std::string& stylesheet) {
  initialise();
  xml::DocumentPtr sheet = load_or_skip(state, stylesheet);
  if (!sheet) return;
  std::vector<ExpressionSite> sites = expression_sites(*sheet);
  for (auto _ : state) {
    for (ExpressionSite& site : sites) {
      uint32_t next_free_slot = 0;
      site.context.next_free_slot = &next_free_slot;
      auto compiled = xpath::Expression::compile(site.text, site.context);
      if (!compiled) {
        state.SkipWithError(("compile: " + compiled.error().code + " " + compiled.error().message +
                             " in " + std::string(site.text))
                                .c_str());
        return;
      }
      benchmark::DoNotOptimize(compiled);
    }
  }
  const auto count = static_cast<double>(sites.size());
  state.counters["expressions"] = count;
  state.counters["per_expression"] = benchmark::Counter(
      count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_CompileAllExpressions, UBL, kUblStylesheet)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompileAllExpressions, CII, kCiiStylesheet)->Unit(benchmark::kMillisecond);

void BM_CompileStylesheet(benchmark::State& state, const std::string& stylesheet) {
  initialise();
  xml::DocumentPtr sheet = load_or_skip(state, stylesheet);
  if (!sheet) return;
  for (auto _ : state) {
    auto compiled = xslt::Stylesheet::compile(sheet);
    if (!compiled) {
      state.SkipWithError(
          ("compile: " + compiled.error().code + " " + compiled.error().message).c_str());
      return;
    }
    benchmark::DoNotOptimize(compiled);
  }
}
BENCHMARK_CAPTURE(BM_CompileStylesheet, CII, kCiiStylesheet)->Unit(benchmark::kMillisecond);

// svrl:failed-assert children of the report's document element, as the listing counts them.
size_t failed_asserts(const xml::DocumentPtr& report) {
  const xml::NameId failed = xml::name_pool().name(kSvrlNs, "failed-assert");
  size_t count = 0;
  xml::Node top = report->root().first_child();
  while (top && !top.is(xml::NodeKind::Element)) top = top.next_sibling();
  for (xml::Node child = top.first_child(); child; child = child.next_sibling())
    if (child.is(xml::NodeKind::Element) && child.name() == failed) ++count;
  return count;
}

void BM_TransformExample(benchmark::State& state, const std::string& stylesheet,
                         const std::string& invoice_path) {
  initialise();
  xml::DocumentPtr sheet = load_or_skip(state, stylesheet);
  xml::DocumentPtr invoice = sheet ? load_or_skip(state, invoice_path) : nullptr;
  if (!invoice) return;
  auto compiled = xslt::Stylesheet::compile(sheet);
  if (!compiled) {
    state.SkipWithError(
        ("compile: " + compiled.error().code + " " + compiled.error().message).c_str());
    return;
  }
  xml::DocumentPtr last_report;
  for (auto _ : state) {
    auto report = compiled->transform(invoice);
    if (!report) {
      state.SkipWithError(
          ("transform: " + report.error().code + " " + report.error().message).c_str());
      return;
    }
    last_report = std::move(report).value();
  }
  if (last_report)
    state.counters["failed_asserts"] = static_cast<double>(failed_asserts(last_report));
}
// The transformation runs on a thread of its own (for its deep stack): the process CPU
// time and wall time count it, the default per-thread CPU time would not.
BENCHMARK_CAPTURE(BM_TransformExample, CII_example1, kCiiStylesheet, kCiiExample)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// Result-tree output on its own: a report element per source line, as a Schematron
// stylesheet writes one per rule fired (many namespaces in scope, a constant attribute),
// and for every other line a failed assertion (computed attributes, a location path, a
// literal message).
const char* const kReportSheet = R"x(<xsl:stylesheet version="2.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:svrl="http://purl.oclc.org/dsdl/svrl" xmlns:a="urn:a" xmlns:b="urn:b" xmlns:c="urn:c" xmlns:d="urn:d"
    xmlns:e="urn:e" xmlns:f="urn:f" xmlns:g="urn:g" xmlns:h="urn:h" xmlns:i="urn:i" xmlns:j="urn:j" xmlns:k="urn:k">
  <xsl:template match="/"><svrl:schematron-output><xsl:apply-templates select="/*/*"/></svrl:schematron-output></xsl:template>
  <xsl:template match="line">
    <svrl:fired-rule context="cac:InvoiceLine/cac:Item/cbc:Name"/>
    <xsl:if test="@fail">
      <svrl:failed-assert test="normalize-space(cbc:Name) != ''">
        <xsl:attribute name="id">BR-25</xsl:attribute>
        <xsl:attribute name="flag">fatal</xsl:attribute>
        <xsl:attribute name="location"><xsl:apply-templates select="." mode="path"/></xsl:attribute>
        <svrl:text>[BR-25]-Each Invoice line (BG-25) shall contain the Item name (BT-153).</svrl:text>
      </svrl:failed-assert>
    </xsl:if>
  </xsl:template>
  <xsl:template match="*" mode="path">
    <xsl:apply-templates select="parent::*" mode="path"/>
    <xsl:text>/*:</xsl:text><xsl:value-of select="local-name()"/><xsl:text>[namespace-uri()='</xsl:text>
    <xsl:value-of select="namespace-uri()"/><xsl:text>']</xsl:text>
  </xsl:template>
</xsl:stylesheet>)x";

void BM_WriteReport(benchmark::State& state) {
  initialise();
  std::string input = "<doc>";
  for (int64_t i = 0; i < state.range(0); ++i) input += i % 2 ? "<line/>" : "<line fail='1'/>";
  input += "</doc>";
  auto sheet = xml::parse_string(kReportSheet, "file:///report.xsl");
  auto source = xml::parse_string(input, "file:///lines.xml");
  if (!sheet || !source) {
    state.SkipWithError("cannot parse the report stylesheet or its input");
    return;
  }
  auto compiled = xslt::Stylesheet::compile(*sheet);
  if (!compiled) {
    state.SkipWithError(("compile: " + compiled.error().code + " " + compiled.error().message).c_str());
    return;
  }
  xml::DocumentPtr last_report;
  for (auto _ : state) {
    auto report = compiled->transform(*source);
    if (!report) {
      state.SkipWithError(("transform: " + report.error().code + " " + report.error().message).c_str());
      return;
    }
    last_report = std::move(report).value();
  }
  if (last_report) state.counters["failed_asserts"] = static_cast<double>(failed_asserts(last_report));
}
BENCHMARK(BM_WriteReport)->Arg(10000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
