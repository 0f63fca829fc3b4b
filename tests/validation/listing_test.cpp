// The listing written for a report: which failed assertions count and how each prints.
// Each fixture stylesheet writes a small report for the same input document.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "validation/run_validation.h"
#include "xml/loader.h"

namespace {

const std::string kFixtures = EICK_FIXTURES_DIR;
constexpr common::ValidationProfile kProfile = common::ValidationProfile::Ubl;

// The XML library is set up once before the first test of the suite and shut down after the last,
// so the tests share one initialised library and must not shut it down themselves.
class Listing : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(xml::initialize_xml_library().ok()); }
  static void TearDownTestSuite() { xml::shutdown_xml_library(); }
};

struct ListingCase {
  const char* stylesheet;
  const char* expected;
};

// The number after "Results:" equals the count of lines that follow it. An empty part prints as
// nothing but keeps its punctuation, so the shortest line is " : ", whereas "<unknown>" is printed
// in its place in other rows. A report with nothing to list still prints "Results: 0".
TEST_F(Listing, FailedAssertionsOfTheReport) {
  const ListingCase cases[] = {
      {"no-failed-assert.xsl", "Results: 0\n"},
      {"two-failed-asserts.xsl",
       "Results: 2\n"
       " fatal: [BR-01]-An Invoice shall have a number. \u00A0 \u00A0\n"
       " warning: Zahlungsempfänger – ü€\n"},
      {"missing-flag.xsl",
       "Results: 2\n"
       " <unknown>: no flag\n"
       " <unknown>: prefixed flag is not the flag\n"},
      {"empty-texts.xsl",
       "Results: 2\n"
       " : \n"
       " fatal: \n"},
      {"message-not-first.xsl",
       "Results: 4\n"
       " fatal: <unknown>\n"
       " fatal: <unknown>\n"
       " warning: <unknown>\n"
       " warning: read\n"},
      {"nested-failed-assert.xsl",
       "Results: 1\n"
       " fatal: direct\n"},
      {"other-prefix-report.xsl", "Results: 0\n"},
      {"non-svrl-result.xsl", "Results: 0\n"},
  };
  for (const ListingCase& c : cases) {
    SCOPED_TRACE(c.stylesheet);
    std::ostringstream out, diagnostics;
    common::ExitStatus status =
        validation::RunValidation(kFixtures + "/input.xml", kFixtures + "/" + c.stylesheet, kProfile, {out, diagnostics});
    // Failed assertions, even fatal ones, are content of the listing and not a failure of the run,
    // so the status is Ok for every row.
    EXPECT_EQ(status, common::ExitStatus::Ok) << out.str();
    EXPECT_EQ(out.str(), c.expected);
    // A successful run must leave the diagnostics stream untouched.
    EXPECT_EQ(diagnostics.str(), "");
  }
}

// The stylesheet is loaded first: when it cannot be, the invoice is never looked at. The
// failing stage writes its message and one diagnostic line naming the document it read.
TEST_F(Listing, FirstFailingStageGivesTheMessage) {
  // In the first row both files are missing, which shows that the stylesheet is tried first. The
  // second passes a directory as the invoice. The last uses a plain input document as the
  // stylesheet: it loads as XML and fails only at the transformation.
  const struct {
    std::string stylesheet, invoice;
    common::ExitStatus status;
    const char* expected;
    std::string diagnostic_start;
  } cases[] = {
      {kFixtures + "/missing.xsl", kFixtures + "/missing.xml", common::ExitStatus::StylesheetLoadFailed,
       "Error: Loading validation XSLT failed\n", kFixtures + "/missing.xsl: FODC0002: "},
      {kFixtures + "/no-failed-assert.xsl", kFixtures, common::ExitStatus::InvoiceLoadFailed,
       "Error: Loading invoice XML failed\n", kFixtures + ": FODC0002: "},
      {kFixtures + "/no-failed-assert.xsl", kFixtures + "/not-well-formed.xml", common::ExitStatus::InvoiceLoadFailed,
       "Error: Loading invoice XML failed\n", kFixtures + "/not-well-formed.xml:2:"},
      {kFixtures + "/input.xml", kFixtures + "/input.xml", common::ExitStatus::TransformFailed,
       "Error: Transformation failed\n", kFixtures + "/input.xml:2: XTSE0150: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stylesheet + " " + c.invoice);
    std::ostringstream out, diagnostics;
    EXPECT_EQ(validation::RunValidation(c.invoice, c.stylesheet, kProfile, {out, diagnostics}), c.status);
    EXPECT_EQ(out.str(), c.expected);
    const std::string lines = diagnostics.str();
    // With position 0, rfind can match only at the very start, so this is a prefix test; the rest
    // of the line, after the code or line number, is left open.
    EXPECT_EQ(lines.rfind(c.diagnostic_start, 0), 0u) << lines;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
  }
}

}  // namespace
