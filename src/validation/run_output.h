// Where a validation run writes: the listing and the stage messages on one stream (the
// tool's standard output), diagnostics about failures on another (standard error).
#pragma once

#include <iosfwd>

namespace validation {

struct RunOutput {
  std::ostream& listing;
  std::ostream& diagnostics;
};

}  // namespace validation
