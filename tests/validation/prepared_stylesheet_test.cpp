// A stylesheet prepared once serves many invoices, from files or from memory, and each
// gives what a whole run gives for it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "validation/prepared_stylesheet.h"
#include "validation/run_validation.h"
#include "validation/validate_invoice.h"
#include "xml/loader.h"

namespace {

const std::string kFixtures = EICK_FIXTURES_DIR;
constexpr common::ValidationProfile kProfile = common::ValidationProfile::Ubl;
using common::ExitStatus;

// Keeps the XML library initialised for the whole suite. The fixture has the same name as the type
// under test, which is why the code below writes validation::PreparedStylesheet in full.
class PreparedStylesheet : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(xml::initialize_xml_library().ok()); }
  static void TearDownTestSuite() { xml::shutdown_xml_library(); }
};

// Binary mode hands the parser the bytes as they are on disk. A file that cannot be opened yields
// an empty string, not an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Diagnostics are left out, since they name the document: the same bytes read from a path and from
// memory under "broken.xml" can then compare equal.
struct Outcome {
  ExitStatus status;
  std::string listing;
  bool operator==(const Outcome&) const = default;
};

Outcome whole_run(const std::string& invoice, const std::string& stylesheet) {
  std::ostringstream out, diagnostics;
  ExitStatus status = validation::RunValidation(invoice, stylesheet, kProfile, {out, diagnostics});
  return {status, out.str()};
}

Outcome validate(const validation::PreparedStylesheet& stylesheet, const validation::InvoiceSource& invoice) {
  std::ostringstream out, diagnostics;
  ExitStatus status = validation::ValidateInvoice(stylesheet, invoice, kProfile, {out, diagnostics});
  return {status, out.str()};
}

// Invoices that pass, fail to load and pass again, alternating files and bytes: one
// invoice's failure leaves nothing behind for the next.
TEST_F(PreparedStylesheet, ServesManyInvoicesLikeWholeRuns) {
  for (const char* sheet : {"two-failed-asserts.xsl", "input.xml"}) {  // the second does not compile
    SCOPED_TRACE(sheet);
    const std::string stylesheet_path = kFixtures + "/" + sheet;
    std::ostringstream out, diagnostics;
    validation::PreparedStylesheetOwner prepared;
    // Preparing succeeds for "input.xml" as well, although it is no usable stylesheet. That error
    // has to surface with each invoice, as it does in a whole run.
    ASSERT_EQ(validation::PrepareStylesheet(stylesheet_path, {out, diagnostics}, prepared), ExitStatus::Ok);
    ASSERT_TRUE(prepared);
    EXPECT_EQ(out.str(), "");

    const std::string input = kFixtures + "/input.xml";
    const std::string broken = kFixtures + "/not-well-formed.xml";
    const Outcome good = whole_run(input, stylesheet_path);
    const Outcome bad = whole_run(broken, stylesheet_path);
    // Were the two outcomes equal, the comparisons below could not tell a stale result from a
    // right one.
    EXPECT_NE(good, bad);
    const std::string input_bytes = read_file(input);
    const std::string broken_bytes = read_file(broken);
    // Each round goes good file, bad bytes, good bytes, bad file. The second round therefore
    // starts with a good file straight after a failure, so both kinds of source are seen to
    // recover.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(validate(*prepared, validation::InvoiceSource::file(input)), good);
      EXPECT_EQ(validate(*prepared, validation::InvoiceSource::in_memory(broken_bytes, "broken.xml")), bad);
      EXPECT_EQ(validate(*prepared, validation::InvoiceSource::in_memory(input_bytes, "input.xml")), good);
      EXPECT_EQ(validate(*prepared, validation::InvoiceSource::file(broken)), bad);
    }
  }
}

TEST_F(PreparedStylesheet, UnloadableStylesheetIsReportedAtOnce) {
  std::ostringstream out, diagnostics;
  validation::PreparedStylesheetOwner prepared;
  EXPECT_EQ(validation::PrepareStylesheet(kFixtures + "/missing.xsl", {out, diagnostics}, prepared),
            ExitStatus::StylesheetLoadFailed);
  // On failure the owner stays empty, so there is nothing to pass to ValidateInvoice.
  EXPECT_FALSE(prepared);
  EXPECT_EQ(out.str(), "Error: Loading validation XSLT failed\n");
}

}  // namespace
