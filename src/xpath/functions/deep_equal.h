// fn:deep-equal on sequences of atomic values and untyped nodes.
#pragma once

#include "xpath/comparison.h"
#include "xpath/item.h"

namespace xpath::functions {

bool deep_equal(const Sequence& a, const Sequence& b, const CompareOptions& options);

}  // namespace xpath::functions
