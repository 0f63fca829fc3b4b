// The invoice syntaxes the tool validates, and the official stylesheet of each.
#pragma once

#include <optional>
#include <string_view>

namespace common {

enum class ValidationProfile { Cii, Ubl };

// "cii" or "ubl", exactly (case-sensitive, whole string).
std::optional<ValidationProfile> parse_profile(std::string_view text);

std::string_view stylesheet_file_name(ValidationProfile profile);

}  // namespace common
