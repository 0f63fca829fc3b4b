// The invoice syntaxes the tool validates, and the official stylesheet of each.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace common {

enum class ValidationProfile { Cii, Ubl };

// "cii" or "ubl", exactly (case-sensitive, whole string).
std::optional<ValidationProfile> parse_profile(std::string_view text);

std::string_view stylesheet_file_name(ValidationProfile profile);

struct ExpandedElementName {
  std::string_view namespace_uri;
  std::string_view local_name;
};

// The document elements an invoice of the profile has: CrossIndustryInvoice for CII,
// Invoice or CreditNote for UBL. The stylesheet's rules fire on these only, so any other
// document would pass without a rule looking at it.
std::span<const ExpandedElementName> invoice_document_elements(ValidationProfile profile);

}  // namespace common
