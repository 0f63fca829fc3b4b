// The official EN 16931 stylesheets applied to every invoice of the conformance corpus:
// the failed assertions of each SVRL report, listed as the tool lists them, must equal
// the .expected listing made with the reference processor.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/whitespace.h"
#include "xml/loader.h"
#include "xslt/stylesheet.h"

namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = fs::path(EICK_SHARED_DIR) / "en16931";

using common::normalize_space;

constexpr std::string_view kSvrlNs = "http://purl.oclc.org/dsdl/svrl";

// "Results: N", then " flag: text" for each svrl:failed-assert child of the document
// element.
std::string listing(const xml::Document& report) {
  xml::Node top;
  for (xml::Node c = report.root().first_child(); c; c = c.next_sibling()) {
    if (c.is(xml::NodeKind::Element)) top = c;
  }
  std::vector<std::string> lines;
  for (xml::Node c = top.first_child(); c; c = c.next_sibling()) {
    if (!c.is(xml::NodeKind::Element) || c.local_name() != "failed-assert" || c.namespace_uri() != kSvrlNs) continue;
    std::string flag = "<unknown>";
    for (uint32_t i = 0; i < c.attribute_count(); ++i) {
      if (c.attribute_at(i).local_name() == "flag") flag = normalize_space(c.attribute_at(i).value());
    }
    std::string text = "<unknown>";
    xml::Node first = c.first_child();
    if (first.is(xml::NodeKind::Element) && first.local_name() == "text" && first.namespace_uri() == kSvrlNs) {
      text = normalize_space(first.string_value());
    }
    lines.push_back(" " + flag + ": " + text);
  }
  std::string out = "Results: " + std::to_string(lines.size()) + "\n";
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Totals {
  int identical = 0;
  int total = 0;
};
Totals& totals() {
  static Totals t;
  return t;
}

class CorpusSummary : public ::testing::Environment {
 public:
  void TearDown() override {
    // Printed when one process ran every directory (the whole executable at once).
    if (totals().total == 1201) {
      std::cout << totals().identical << " of 1201 invoices identical" << std::endl;
    }
  }
};
const auto* const kSummary = ::testing::AddGlobalTestEnvironment(new CorpusSummary);

struct CorpusDir {
  const char* dir;
  const char* stylesheet;
};

void PrintTo(const CorpusDir& d, std::ostream* os) { *os << d.dir; }

class En16931Corpus : public ::testing::TestWithParam<CorpusDir> {};

TEST_P(En16931Corpus, ReportsMatchTheReferenceListings) {
  const CorpusDir& param = GetParam();
  fs::path dir = kCorpus / "invoices" / param.dir;
  if (!fs::exists(dir)) GTEST_SKIP() << "no corpus at " << dir;
  ASSERT_TRUE(xml::initialize_xml_library().ok());
  common::Result<xml::DocumentPtr> sheet_doc = xml::load_file((kCorpus / "xslt" / param.stylesheet).string());
  ASSERT_TRUE(sheet_doc.ok()) << sheet_doc.error().message;
  common::Result<xslt::Stylesheet> sheet = xslt::Stylesheet::compile(*sheet_doc);
  ASSERT_TRUE(sheet.ok()) << sheet.error().code << " " << sheet.error().message;

  std::vector<fs::path> invoices;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".xml") invoices.push_back(entry.path());
  }
  std::sort(invoices.begin(), invoices.end());
  int identical = 0;
  std::vector<std::string> differences;
  for (const fs::path& invoice : invoices) {
    std::string expected = read_file(fs::path(invoice).replace_extension(".expected"));
    std::string actual;
    common::Result<xml::DocumentPtr> doc = xml::load_file(invoice.string());
    if (!doc) {
      actual = "load failed: " + doc.error().message + "\n";
    } else {
      common::Result<xml::DocumentPtr> report = sheet->transform(*doc);
      actual = report ? listing(**report) : "transform failed: " + report.error().code + " " + report.error().message + "\n";
    }
    if (actual == expected) {
      ++identical;
    } else if (differences.size() < 5) {
      differences.push_back(invoice.filename().string() + "\n--- expected\n" + expected + "--- actual\n" + actual);
    }
  }
  totals().identical += identical;
  totals().total += static_cast<int>(invoices.size());
  std::cout << identical << " of " << invoices.size() << " invoices identical in " << param.dir << std::endl;
  for (const std::string& d : differences) std::cout << d << std::endl;
  EXPECT_EQ(identical, static_cast<int>(invoices.size()));
}

INSTANTIATE_TEST_SUITE_P(Directories, En16931Corpus,
                         ::testing::Values(CorpusDir{"cii/examples", "EN16931-CII-validation.xslt"},
                                           CorpusDir{"cii/unit", "EN16931-CII-validation.xslt"},
                                           CorpusDir{"ubl/examples", "EN16931-UBL-validation.xslt"},
                                           CorpusDir{"ubl/unit-invoice", "EN16931-UBL-validation.xslt"},
                                           CorpusDir{"ubl/unit-creditnote", "EN16931-UBL-validation.xslt"}),
                         [](const ::testing::TestParamInfo<CorpusDir>& info) {
                           std::string name = info.param.dir;
                           std::replace(name.begin(), name.end(), '/', '_');
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
