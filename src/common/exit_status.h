// Process exit statuses of einvoice-check, one per stage that can fail.
#pragma once

namespace common {

enum class ExitStatus : int {
  Ok = 0,
  BadArguments = 1,
  ComInitFailed = 2,  // the XML layer could not be set up (stands where a component runtime would be)
  DocumentCreateFailed = 3,
  StylesheetLoadFailed = 4,
  InvoiceLoadFailed = 5,
  TransformFailed = 6,
  SelectionFailed = 7,
  OutputFailed = 8,  // standard output could not be written in full
};

constexpr int to_int(ExitStatus status) { return static_cast<int>(status); }

}  // namespace common
