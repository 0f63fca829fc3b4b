// The one-line message of each stage of a run that can fail.
#pragma once

#include <string_view>

#include "common/validation_profile.h"

namespace validation::messages {

// Shared by the stylesheet, invoice and report documents, so the line alone does not tell which
// could not be created.
inline constexpr std::string_view kCreateDocumentFailed = "Error: Create XML document object failed";
inline constexpr std::string_view kStylesheetLoadFailed = "Error: Loading validation XSLT failed";
inline constexpr std::string_view kInvoiceLoadFailed = "Error: Loading invoice XML failed";
// not_an_invoice picks by position: CII must stay first and UBL second.
inline constexpr std::string_view kNotAnInvoice[] = {
    "Error: not a CII invoice (CrossIndustryInvoice expected)",
    "Error: not a UBL invoice (Invoice or CreditNote expected)",
};
// Covers both a stylesheet that did not compile and a transformation that failed; the diagnostics
// stream carries the reason.
inline constexpr std::string_view kTransformFailed = "Error: Transformation failed";
inline constexpr std::string_view kSelectionFailed = "Error: Node selection failed";

inline constexpr std::string_view not_an_invoice(common::ValidationProfile profile) {
  return kNotAnInvoice[profile == common::ValidationProfile::Cii ? 0 : 1];
}

}  // namespace validation::messages
