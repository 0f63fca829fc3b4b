// einvoice-check PROFILE INVOICE: validates an invoice with the official stylesheet of
// its syntax and lists the failed assertions.
//
// Messages and the listing go to standard output, diagnostics about a failure to
// standard error. The texts are written as the UTF-8 bytes they are, without any locale
// conversion: the assertion messages contain non-ASCII characters that a conversion to a
// narrow locale would drop.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

#include "cli/allocator_tuning.h"
#include "cli/banner.h"
#include "cli/descriptor_output.h"
#include "cli/stylesheet_location.h"
#include "common/exit_status.h"
#include "common/output.h"
#include "common/validation_profile.h"
#include "validation/diagnostic.h"
#include "validation/run_validation.h"
#include "xml/loader.h"

#if defined(__GLIBC__)
#endif

namespace {

using common::ExitStatus;

ExitStatus fail(std::ostream& out, std::string_view message, ExitStatus status) {
  common::write_line(out, message);
  return status;
}

bool something_exists_at(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

ExitStatus run(int argc, char** argv, std::ostream& out, std::ostream& diagnostics) {
  // Flushed at once: the banner is there even if a later stage never returns.
  out << cli::kBanner << '\n' << std::flush;
  if (argc != 3) return fail(out, "Error: invalid arguments. Expected cii|ubl xml-file", ExitStatus::BadArguments);
  std::optional<common::ValidationProfile> profile = common::parse_profile(argv[1]);
  if (!profile) return fail(out, "Error: invalid profile. Expected cii|ubl", ExitStatus::BadArguments);
  const std::string invoice_path = argv[2];
  if (!something_exists_at(invoice_path)) return fail(out, "Error: input file does not exist", ExitStatus::BadArguments);
  cli::tune_allocator_for(invoice_path);
  const std::optional<std::string> stylesheet_path =
      cli::stylesheet_path_beside_program(argv[0], common::stylesheet_file_name(*profile));

  // The XML library's set-up stands where a component runtime would be brought up.
  if (!xml::initialize_xml_library()) return fail(out, "Error: COM initialization failed", ExitStatus::ComInitFailed);
  ExitStatus status = ExitStatus::StylesheetLoadFailed;
  if (stylesheet_path) {
    status = validation::RunValidation(invoice_path, *stylesheet_path, *profile, {out, diagnostics});
  } else {
    // Without a directory there is nothing "beside the program" to load, and the root
    // directory is no stand-in for it.
    fail(out, "Error: Loading validation XSLT failed", status);
    validation::write_diagnostic(
        diagnostics,
        common::make_error("FODC0002", "the program's directory cannot be determined (no \"/\" in the program "
                                       "path, /proc/self/exe unreadable)"),
        common::stylesheet_file_name(*profile));
  }
  xml::shutdown_xml_library();
  return status;
}

// A closed standard descriptor would be taken by the next file the run opens (the
// stylesheet, the invoice), and the listing or a diagnostic would be written into that
// file. /dev/null takes its place; for standard output, the buffer is marked failed, as
// nothing written there can reach anyone.
void hold_closed_descriptor(int fd, cli::DescriptorOutputBuffer* buffer) {
  if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
  int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0 && null_fd != fd) {
    ::dup2(null_fd, fd);
    ::close(null_fd);
  }
  if (buffer) buffer->fail(EBADF);
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  cli::DescriptorOutputBuffer standard_output(STDOUT_FILENO);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    hold_closed_descriptor(fd, fd == STDOUT_FILENO ? &standard_output : nullptr);
  std::ostream out(&standard_output);
  ExitStatus status = run(argc, argv, out, std::cerr);
  out.flush();
  // A listing that did not reach its reader in full must not pass for a complete one. A
  // run that stopped earlier keeps its own status, which already says no listing exists.
  if (standard_output.error() != 0) {
    std::cerr << "Error: writing to standard output failed: " << std::strerror(standard_output.error()) << '\n';
    if (status == ExitStatus::Ok) status = ExitStatus::OutputFailed;
  }
  return common::to_int(status);
}
