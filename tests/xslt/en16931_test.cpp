// The official EN 16931 stylesheets, and the same rules compiled by two other Schematron
// compilers (XSLT 2.0 with 3.0 patterns; XSLT 3.0), applied to every invoice of the
// conformance corpus: the failed assertions of each SVRL report, listed as the tool
// lists them, must equal the listing made with the reference processor (the .expected
// beside each invoice, or the compiler's own listings where its order differs).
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
#include "xml/serializer.h"
#include "xslt/stylesheet.h"

namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = fs::path(EICK_SHARED_DIR) / "en16931";

using common::normalize_space;

constexpr std::string_view kSvrlNs = "http://purl.oclc.org/dsdl/svrl";

// "Results: N", then " flag: text" for each svrl:failed-assert child of the document
// element.
std::string listing(const xml::Document& report) {
  // Comments and processing instructions beside the document element are stepped over. A
  // well-formed report has one element at this level, so the last one found is the document
  // element.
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
    // The svrl:text element has to be the very first child node. Whitespace text or another
    // element in front of it leaves the placeholder in the listing.
    xml::Node first = c.first_child();
    if (first.is(xml::NodeKind::Element) && first.local_name() == "text" && first.namespace_uri() == kSvrlNs) {
      text = normalize_space(first.string_value());
    }
    lines.push_back(" " + flag + ": " + text);
  }
  // Each entry ends in a newline, so a report with no failures is the heading alone and one with
  // two failures has three rows. The result is compared byte for byte, so spaces and the final
  // newline count.
  std::string out = "Results: " + std::to_string(lines.size()) + "\n";
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  // A file that cannot be opened adds nothing, and the function returns an empty string. No
  // listing is empty, so an invoice without an expected file shows up as a difference.
  s << in.rdbuf();
  return s.str();
}

// Who compiled the stylesheets: where they are, and where their listings are.
enum class Compilation { Official, SchXslt, SchXslt2 };

struct Totals {
  int identical = 0;
  int total = 0;
};
// The enumerator's number is the index, so the array size, the names in the summary and the
// enumeration must change together.
Totals& totals(Compilation c) {
  static Totals t[3];
  return t[static_cast<int>(c)];
}

class CorpusSummary : public ::testing::Environment {
 public:
  void TearDown() override {
    // Printed when one process ran every directory of a stylesheet set.
    const char* names[] = {"official", "SchXslt", "SchXslt2"};
    for (int c = 0; c < 3; ++c) {
      const Totals& t = totals(static_cast<Compilation>(c));
      // A filtered or skipped run leaves the sum below 1201 and prints nothing. If invoices are
      // added to or removed from the corpus, this number has to follow, or the summary stays
      // silent.
      if (t.total == 1201) std::cout << t.identical << " of 1201 invoices identical (" << names[c] << " stylesheets)" << std::endl;
    }
  }
};
// Initialising this variable registers the summary before main starts the tests. GoogleTest takes
// ownership of the environment and deletes it.
const auto* const kSummary = ::testing::AddGlobalTestEnvironment(new CorpusSummary);

struct CorpusDir {
  const char* dir;
  const char* stylesheet;
  Compilation compilation = Compilation::Official;
};

fs::path stylesheet_dir(Compilation c) {
  switch (c) {
    case Compilation::Official: return kCorpus / "xslt";
    case Compilation::SchXslt: return kCorpus / "compiled" / "schxslt" / "xslt";
    case Compilation::SchXslt2: return kCorpus / "compiled" / "schxslt2" / "xslt";
  }
  return {};
}

// The official and SchXslt sets share the listing beside the invoice. For SchXslt2, a.xml in
// ubl/examples is looked up as compiled/schxslt2/invoices/ubl/examples/a.expected.
fs::path expected_listing(Compilation c, const char* dir, const fs::path& invoice) {
  if (c == Compilation::SchXslt2) {
    return kCorpus / "compiled" / "schxslt2" / "invoices" / dir / fs::path(invoice.filename()).replace_extension(".expected");
  }
  return fs::path(invoice).replace_extension(".expected");
}

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter;
// otherwise it would print the raw bytes of the struct.
void PrintTo(const CorpusDir& d, std::ostream* os) { *os << d.dir; }

class En16931Corpus : public ::testing::TestWithParam<CorpusDir> {};

TEST_P(En16931Corpus, ReportsMatchTheReferenceListings) {
  const CorpusDir& param = GetParam();
  fs::path dir = kCorpus / "invoices" / param.dir;
  if (!fs::exists(dir)) GTEST_SKIP() << "no corpus at " << dir;
  ASSERT_TRUE(xml::initialize_xml_library().ok());
  fs::path sheet_path = stylesheet_dir(param.compilation) / param.stylesheet;
  if (!fs::exists(sheet_path)) GTEST_SKIP() << "no stylesheet at " << sheet_path;
  common::Result<xml::DocumentPtr> sheet_doc = xml::load_file(sheet_path.string());
  ASSERT_TRUE(sheet_doc.ok()) << sheet_doc.error().message;
  common::Result<xslt::Stylesheet> sheet = xslt::Stylesheet::compile(*sheet_doc);
  ASSERT_TRUE(sheet.ok()) << sheet.error().code << " " << sheet.error().message;

  std::vector<fs::path> invoices;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".xml") invoices.push_back(entry.path());
  }
  // A directory iterator has no defined order. Sorting makes the five differences that are kept
  // the same ones on each run.
  std::sort(invoices.begin(), invoices.end());
  int identical = 0;
  std::vector<std::string> differences;
  for (const fs::path& invoice : invoices) {
    std::string expected = read_file(expected_listing(param.compilation, param.dir, invoice));
    std::string actual;
    common::Result<xml::DocumentPtr> doc = xml::load_file(invoice.string());
    if (!doc) {
      actual = "load failed: " + doc.error().message + "\n";
    } else {
      common::Result<xml::DocumentPtr> report = sheet->transform(*doc);
      actual = report ? listing(**report) : "transform failed: " + report.error().code + " " + report.error().message + "\n";
      if (report && param.compilation == Compilation::Official) {
        // Split as finely as it goes, the lines applied on several threads give the same
        // whole report.
        xslt::TransformOptions split;
        split.threads = 4;
        split.split_min_nodes = 1;
        common::Result<xml::DocumentPtr> split_report = sheet->transform(*doc, split);
        // The whole serialized reports are compared, not just the failed assertions. The added
        // text makes the invoice differ from its expected listing even when the listing itself is
        // right.
        if (!split_report || xml::serialize((*split_report)->root()) != xml::serialize((*report)->root()))
          actual += "split report differs\n";
      }
    }
    if (actual == expected) {
      ++identical;
    } else if (differences.size() < 5) {
      differences.push_back(invoice.filename().string() + "\n--- expected\n" + expected + "--- actual\n" + actual);
    }
  }
  // An early skip or failed assertion returns before this point, so such a directory adds nothing
  // to the totals.
  totals(param.compilation).identical += identical;
  totals(param.compilation).total += static_cast<int>(invoices.size());
  std::cout << identical << " of " << invoices.size() << " invoices identical in " << param.dir << std::endl;
  for (const std::string& d : differences) std::cout << d << std::endl;
  EXPECT_EQ(identical, static_cast<int>(invoices.size()));
}

// Three compilations times five directories give 15 test parameters. Each set uses the same two
// stylesheet file names.
std::vector<CorpusDir> corpus_dirs() {
  std::vector<CorpusDir> dirs;
  for (Compilation c : {Compilation::Official, Compilation::SchXslt, Compilation::SchXslt2}) {
    dirs.push_back({"cii/examples", "EN16931-CII-validation.xslt", c});
    dirs.push_back({"cii/unit", "EN16931-CII-validation.xslt", c});
    dirs.push_back({"ubl/examples", "EN16931-UBL-validation.xslt", c});
    dirs.push_back({"ubl/unit-invoice", "EN16931-UBL-validation.xslt", c});
    dirs.push_back({"ubl/unit-creditnote", "EN16931-UBL-validation.xslt", c});
  }
  return dirs;
}

std::string name_prefix(Compilation c) {
  switch (c) {
    case Compilation::Official: return "";
    case Compilation::SchXslt: return "schxslt_";
    case Compilation::SchXslt2: return "schxslt2_";
  }
  return "";
}

INSTANTIATE_TEST_SUITE_P(Directories, En16931Corpus, ::testing::ValuesIn(corpus_dirs()),
                         [](const ::testing::TestParamInfo<CorpusDir>& info) {
                           // The prefix keeps names unique, since each directory occurs once per
                           // compilation. GoogleTest allows letters, digits and underscores here,
                           // so ubl/unit-invoice for SchXslt becomes schxslt_ubl_unit_invoice.
                           std::string name = name_prefix(info.param.compilation) + info.param.dir;
                           std::replace(name.begin(), name.end(), '/', '_');
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
