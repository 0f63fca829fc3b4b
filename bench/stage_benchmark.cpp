// Cost of each stage of a UBL validation run, in process: loading the official
// stylesheet, compiling it, loading an invoice, transforming it with the compiled
// stylesheet, for a typical example and for the same invoice grown to 1,000 lines.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "xml/loader.h"
#include "xslt/stylesheet.h"

namespace {

const std::string kShared = EICK_SHARED_DIR;
const std::string kStylesheet = kShared + "/en16931/xslt/EN16931-UBL-validation.xslt";
const std::string kExample = kShared + "/en16931/invoices/ubl/examples/ubl-tc434-example1.xml";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The example with its invoice lines repeated until there are `wanted` of them (line
// ids repeat; the run measures speed, not a clean result).
std::string grown_invoice(std::size_t wanted) {
  std::string text = read_file(kExample);
  const std::string open = "<cac:InvoiceLine>", close = "</cac:InvoiceLine>";
  std::size_t first = text.find(open), last = text.rfind(close);
  if (first == std::string::npos || last == std::string::npos) return text;
  last += close.size();
  std::string lines = text.substr(first, last - first);
  std::size_t per_copy = 0;
  for (std::size_t at = lines.find(open); at != std::string::npos; at = lines.find(open, at + 1)) ++per_copy;
  std::string body;
  for (std::size_t have = 0; have < wanted; have += per_copy) body += lines;
  return text.substr(0, first) + body + text.substr(last);
}

void initialise() {
  static bool done = [] { return xml::initialize_xml_library().ok(); }();
  (void)done;
}

xml::DocumentPtr load_or_skip(benchmark::State& state, const std::string& path) {
  auto doc = xml::load_file(path);
  if (!doc) state.SkipWithError(("cannot load " + path).c_str());
  return doc ? *doc : nullptr;
}

void BM_LoadStylesheet(benchmark::State& state) {
  initialise();
  for (auto _ : state) benchmark::DoNotOptimize(xml::load_file(kStylesheet));
}
BENCHMARK(BM_LoadStylesheet)->Unit(benchmark::kMillisecond);

void BM_CompileStylesheet(benchmark::State& state) {
  initialise();
  xml::DocumentPtr sheet = load_or_skip(state, kStylesheet);
  if (!sheet) return;
  for (auto _ : state) {
    auto compiled = xslt::Stylesheet::compile(sheet);
    if (!compiled) {
      state.SkipWithError(("compile: " + compiled.error().code + " " + compiled.error().message).c_str());
      break;
    }
  }
}
BENCHMARK(BM_CompileStylesheet)->Unit(benchmark::kMillisecond);

void BM_LoadInvoice(benchmark::State& state) {
  initialise();
  for (auto _ : state) benchmark::DoNotOptimize(xml::load_file(kExample));
}
BENCHMARK(BM_LoadInvoice)->Unit(benchmark::kMicrosecond);

// state.range(0): invoice lines; 0 keeps the example as it is.
void BM_Transform(benchmark::State& state) {
  initialise();
  xml::DocumentPtr sheet = load_or_skip(state, kStylesheet);
  if (!sheet) return;
  auto compiled = xslt::Stylesheet::compile(sheet);
  if (!compiled) {
    state.SkipWithError(("compile: " + compiled.error().code + " " + compiled.error().message).c_str());
    return;
  }
  auto invoice = state.range(0) == 0
                     ? xml::load_file(kExample)
                     : xml::parse_string(grown_invoice(static_cast<std::size_t>(state.range(0))),
                                         xml::file_uri_for_path(kExample));
  if (!invoice) {
    state.SkipWithError("cannot load the invoice");
    return;
  }
  for (auto _ : state) {
    auto report = compiled->transform(*invoice);
    if (!report) {
      state.SkipWithError(("transform: " + report.error().code + " " + report.error().message).c_str());
      break;
    }
  }
}
// The transformation runs on a thread of its own (for its deep stack): the process CPU
// time and wall time count it, the default per-thread CPU time would not.
BENCHMARK(BM_Transform)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
