// Absolute child paths of qualified names ("/svrl:schematron-output/svrl:failed-assert"),
// matched by prefix and local name as written in the tree.
#pragma once

#include <string_view>
#include <vector>

#include "common/result.h"
#include "xml/document.h"

namespace validation {

struct QualifiedNameStep {
  std::string_view prefix;  // empty: an unprefixed name
  std::string_view local;
};

// Splits the path into its steps; XPST0003 for anything but "/" followed by one or more
// "/"-separated qualified names. The steps view into `path`.
common::Result<std::vector<QualifiedNameStep>> parse_child_path(std::string_view path);

// The elements reached from the root of `node`'s tree by following `steps`, in document
// order. XPDY0050 if that root is not a document node.
common::Result<std::vector<xml::Node>> select_child_path(const xml::Node& node,
                                                         const std::vector<QualifiedNameStep>& steps);

}  // namespace validation
