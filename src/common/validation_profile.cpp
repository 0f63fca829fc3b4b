#include "common/validation_profile.h"

namespace common {

std::optional<ValidationProfile> parse_profile(std::string_view text) {
  if (text == "cii") return ValidationProfile::Cii;
  if (text == "ubl") return ValidationProfile::Ubl;
  return std::nullopt;
}

std::string_view stylesheet_file_name(ValidationProfile profile) {
  return profile == ValidationProfile::Cii ? "EN16931-CII-validation.xslt" : "EN16931-UBL-validation.xslt";
}

}  // namespace common
