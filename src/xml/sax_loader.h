// Parsing with libxml2's SAX2 interface straight into our tree: no libxml2 tree is built.
// Internal to the loader.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"
#include "xml/document.h"
#include "xml/input_source.h"
#include "xml/loader.h"

namespace xml::detail {

inline constexpr uint32_t kMaxNamespacesInScope = 1000;
inline constexpr size_t kMaxTextNodeLength = 10'000'000;  // bytes of one text node
inline constexpr uint32_t kMaxEntityNesting = 40;         // libxml2's own bound
inline constexpr size_t kMaxExpansion = size_t{1} << 30;  // bytes from entities, whatever the size
inline constexpr size_t kMaxTreeNodes = size_t{1} << 31;
inline constexpr size_t kMaxTreeText = UINT32_MAX - 1;

// Parses the document the source delivers. uri becomes the document URI; module names
// the document in error locations.
common::Result<DocumentPtr> parse_document(InputSource& source, const std::string& uri, const std::string& module,
                                           const LoadOptions& options);

}  // namespace xml::detail
