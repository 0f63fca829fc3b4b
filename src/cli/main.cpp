// einvoice-check PROFILE INVOICE: validates an invoice with the official stylesheet of
// its syntax and lists the failed assertions.
//
// Everything goes to standard output; standard error only says why a failed run failed
// where the one-line message cannot (no directory to look for the stylesheets in). The
// texts are written as the UTF-8 bytes they are, without any locale conversion: the
// assertion messages contain non-ASCII characters that a conversion to a narrow locale
// would drop.
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "cli/banner.h"
#include "common/output.h"
#include "common/validation_profile.h"
#include "cli/stylesheet_location.h"
#include "common/exit_status.h"
#include "validation/run_validation.h"
#include "xml/loader.h"

namespace {

using common::ExitStatus;

ExitStatus fail(std::string_view message, ExitStatus status) {
  common::write_line(std::cout, message);
  return status;
}

bool something_exists_at(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

ExitStatus run(int argc, char** argv) {
  // Flushed at once: the banner is there even if a later stage never returns.
  std::cout << cli::kBanner << '\n' << std::flush;
  if (argc != 3) return fail("Error: invalid arguments. Expected cii|ubl xml-file", ExitStatus::BadArguments);
  std::optional<common::ValidationProfile> profile = common::parse_profile(argv[1]);
  if (!profile) return fail("Error: invalid profile. Expected cii|ubl", ExitStatus::BadArguments);
  const std::string invoice_path = argv[2];
  if (!something_exists_at(invoice_path)) return fail("Error: input file does not exist", ExitStatus::BadArguments);
  const std::optional<std::string> stylesheet_path =
      cli::stylesheet_path_beside_program(argv[0], common::stylesheet_file_name(*profile));

  // The XML library's set-up stands where a component runtime would be brought up.
  if (!xml::initialize_xml_library()) return fail("Error: COM initialization failed", ExitStatus::ComInitFailed);
  ExitStatus status = ExitStatus::StylesheetLoadFailed;
  if (stylesheet_path) {
    status = validation::RunValidation(invoice_path, *stylesheet_path, *profile, {std::cout, std::cerr});
  } else {
    // Without a directory there is nothing "beside the program" to load, and the root
    // directory is no stand-in for it.
    std::cerr << "einvoice-check: " << common::stylesheet_file_name(*profile)
              << ": the program's directory cannot be determined (no \"/\" in the program path, "
                 "/proc/self/exe unreadable)\n";
    fail("Error: Loading validation XSLT failed", status);
  }
  xml::shutdown_xml_library();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  ExitStatus status = run(argc, argv);
  std::cout.flush();
  return common::to_int(status);
}
