// The first line of every run.
#pragma once

#include <string_view>

#ifndef EICK_VERSION
#define EICK_VERSION "0.0.0"
#endif

namespace cli {

inline constexpr std::string_view kBanner =
    "einvoice-check " EICK_VERSION " - EN 16931 invoice validator - (c) 2026 the einvoice-check developers";

}  // namespace cli
