/*
 * Ties each profile word to fixed tables: its enum value, its stylesheet's file name and the
 * document elements its invoices may have.
 */
#include "common/validation_profile.h"

namespace common {
namespace {

constexpr ExpandedElementName kCiiDocumentElements[] = {
    {"urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100", "CrossIndustryInvoice"},
};
constexpr ExpandedElementName kUblDocumentElements[] = {
    {"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2", "Invoice"},
    {"urn:oasis:names:specification:ubl:schema:xsd:CreditNote-2", "CreditNote"},
};

}  // namespace

std::optional<ValidationProfile> parse_profile(std::string_view text) {
  if (text == "cii") return ValidationProfile::Cii;
  if (text == "ubl") return ValidationProfile::Ubl;
  return std::nullopt;
}

std::string_view stylesheet_file_name(ValidationProfile profile) {
  // Whatever is not Cii takes the UBL name, and invoice_document_elements falls through the same
  // way, so a new enumerator needs a branch in both.
  return profile == ValidationProfile::Cii ? "EN16931-CII-validation.xslt" : "EN16931-UBL-validation.xslt";
}

std::span<const ExpandedElementName> invoice_document_elements(ValidationProfile profile) {
  if (profile == ValidationProfile::Cii) return kCiiDocumentElements;
  return kUblDocumentElements;
}

}  // namespace common
