// The one-line message of each stage of a run that can fail.
#pragma once

#include <string_view>

namespace validation::messages {

inline constexpr std::string_view kCreateDocumentFailed = "Error: Create XML document object failed";
inline constexpr std::string_view kStylesheetLoadFailed = "Error: Loading validation XSLT failed";
inline constexpr std::string_view kInvoiceLoadFailed = "Error: Loading invoice XML failed";
inline constexpr std::string_view kTransformFailed = "Error: Transformation failed";
inline constexpr std::string_view kSelectionFailed = "Error: Node selection failed";

}  // namespace validation::messages
